// The objects put in place for the core's operations (a ProgramServices, a
// test's stand-in), the one put last in use. Each leaves when it ends, in
// whatever order they end; safe to use from any thread.
//
// Not a test seam: this is where the program's own services are found (main()
// puts its ProgramServices here), and the scoped Use... objects that put
// stand-ins here already follow the seams' pattern (in place while they
// live, the one before back after them).
#pragma once

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

namespace kvo::detail {

template <typename T>
class InUse {
  public:
    void put(T* object) {
        std::lock_guard<std::mutex> hold(lock_);
        objects_.push_back(object);
    }

    void take(T* object) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = std::find(objects_.rbegin(), objects_.rend(), object);
        if (it != objects_.rend()) objects_.erase(std::next(it).base());
    }

    // The object put last and still in place; none when there is none.
    T* current() const {
        std::lock_guard<std::mutex> hold(lock_);
        return objects_.empty() ? nullptr : objects_.back();
    }

  private:
    mutable std::mutex lock_;
    std::vector<T*> objects_;
};

}  // namespace kvo::detail
