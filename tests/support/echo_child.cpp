// A child for the child-process tests: answers each input line with
// "echo:<line>"; "sleep" makes it stop answering, "exit" ends it.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

int main() {
    std::string line;
    std::cout << "ready" << std::endl;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "exit") return 0;
        if (line == "sleep") std::this_thread::sleep_for(std::chrono::hours(1));
        std::cout << "echo:" << line << std::endl;
    }
    return 0;
}
