#pragma once

#include <cstdlib>
#include <string>

namespace qv::test {

// An environment variable given back as it was (set or not) when the test ends.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name), had_(std::getenv(name) != nullptr) {
        if (had_)
            saved_ = std::getenv(name);
    }
    ~SavedVariable() {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* name_;
    bool had_;
    std::string saved_;
};

} // namespace qv::test
