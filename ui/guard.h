// Every click, timer and menu handler of the window runs through guard(): an
// unexpected error ends that handler only, what it did stays done, and the
// window keeps running.
#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace kvo::ui {

inline std::function<void()> guard(std::function<void()> handler) {
    return [handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception&) {
        } catch (...) {
        }
    };
}

}  // namespace kvo::ui
