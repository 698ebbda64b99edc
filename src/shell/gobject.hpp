#pragma once
// Owning holders for GLib-family references, so that no function releases them by hand at
// each of its exits.

#include <memory>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace shell {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
// A strong reference to a GObject of type T.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error != nullptr) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Collects a GError from a call: `call(..., error.out())`.
class ErrorSlot {
public:
    GError** out() { return &error_; }
    ~ErrorSlot() {
        if (error_ != nullptr) g_error_free(error_);
    }
    explicit operator bool() const { return error_ != nullptr; }
    const char* message() const { return error_ != nullptr ? error_->message : ""; }

private:
    GError* error_ = nullptr;
};

}  // namespace shell
