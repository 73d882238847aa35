/*
 * Owns one dlopen handle. open checks the name and loads the library, symbol looks up names in it,
 * and moving away or destroying the owner closes it with dlclose.
 */
#include "platform/dynlib.hpp"

#include <dlfcn.h>

namespace korvelin::platform {

// Closes the handle this object held before taking the other's. The self-check stops a self-move
// from closing the handle it would then keep.
DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) dlclose(handle_);
}

Result<DynamicLibrary> DynamicLibrary::open(const std::string& name) {
    // c_str would stop at the zero byte, so the loader would see a shorter name.
    if (name.find('\0') != std::string::npos) {
        return AppError::message("the path holds a zero byte");
    }
    dlerror();  // drop any stale error so the text below belongs to this call
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        return AppError::message(text ? text : "");
    }
    return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return dlsym(handle_, name);
}

}  // namespace korvelin::platform
