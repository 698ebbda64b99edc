#pragma once
// Owning holders for what GLib and the libraries built on it hand out: object references,
// variants, errors and memory, so that no function releases them by hand at each of its exits.

#include <memory>

#include <glib-object.h>
#include <glib.h>

namespace util::glib {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
// A strong reference to a GObject of type T.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A new reference to `object` (which may be null), owned.
template <class T>
GObjectPtr<T> add_ref(T* object) {
    return GObjectPtr<T>(object == nullptr ? nullptr : static_cast<T*>(g_object_ref(object)));
}

struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Memory given back with g_free: strings, and plain structs such as AtspiRange.
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
template <class T = char>
using GMemoryPtr = std::unique_ptr<T, GFree>;
using GCharPtr = GMemoryPtr<char>;

// Collects a GError from a call: `call(..., error.out())`, then `if (error) ... error.message()`.
// A slot used for a second call gives the first call's error back first.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ~ErrorSlot() { g_clear_error(&error_); }
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;

    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    // The error itself, still owned by the slot (out() would clear it).
    GError* get() const { return error_; }
    const char* message(const char* fallback = "") const { return error_ != nullptr ? error_->message : fallback; }

private:
    GError* error_ = nullptr;
};

}  // namespace util::glib
