// DynamicLibrary: one handle from the system's dynamic loader (dlopen), closed
// when the owner drops it unless it was deliberately kept loaded with leak().
// Not thread-affine; the owner decides who uses it.
#pragma once

#include <string>
#include <utility>

#include "error/result.hpp"

namespace korvelin::platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // dlopen with RTLD_LAZY | RTLD_LOCAL. The error is AppError::message with
    // the loader's own text (dlerror), or an empty text when it gave none. A
    // name holding a zero byte fails without reaching the loader.
    static Result<DynamicLibrary> open(const std::string& name);

    // The address of `name`, or null when the library does not export it.
    void* symbol(const char* name) const;

    bool is_open() const noexcept { return handle_ != nullptr; }

    // Gives up ownership: the library stays loaded for the life of the process.
    void leak() noexcept { handle_ = nullptr; }

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace korvelin::platform
