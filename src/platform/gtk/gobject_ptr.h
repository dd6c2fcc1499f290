#pragma once

// Owners for GLib-side references, so that no code path hand-writes an unref.

#include <glib-object.h>

#include <utility>

namespace halverd::platform::gtk {

// One strong reference to a GObject. adopt() takes over a reference the caller already owns
// (a constructor's result, a "transfer full" return); retain() adds one of its own.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  ~GObjectPtr() { reset(); }
  GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  static GObjectPtr adopt(T* ptr) {
    GObjectPtr p;
    p.ptr_ = ptr;
    return p;
  }
  static GObjectPtr retain(T* ptr) {
    if (ptr) g_object_ref(ptr);
    return adopt(ptr);
  }

  // A floating reference (fresh widgets) becomes ours.
  static GObjectPtr sink(T* ptr) {
    if (ptr) g_object_ref_sink(ptr);
    return adopt(ptr);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_) g_object_unref(std::exchange(ptr_, nullptr));
  }
  T* release() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

// A non-GObject reference released by a fixed function (GBytes, GError, g_free'd memory, ...).
template <class T, void (*Free)(T*)>
class GPtr {
 public:
  GPtr() = default;
  explicit GPtr(T* ptr) : ptr_(ptr) {}
  ~GPtr() { reset(); }
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  GPtr(GPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GPtr& operator=(GPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For out-parameters: GError** and friends.
  T** out() {
    reset();
    return &ptr_;
  }
  void reset() {
    if (ptr_) Free(std::exchange(ptr_, nullptr));
  }

 private:
  T* ptr_ = nullptr;
};

inline void free_chars(char* p) {
  g_free(p);
}
inline void free_strv(char** p) {
  g_strfreev(p);
}
using GCharsPtr = GPtr<char, free_chars>;
using GStrvPtr = GPtr<char*, free_strv>;
using GErrorPtr = GPtr<GError, g_error_free>;
using GBytesPtr = GPtr<GBytes, g_bytes_unref>;
using GListPtr = GPtr<GList, g_list_free>;
using GVariantPtr = GPtr<GVariant, g_variant_unref>;

// Disconnects one signal handler when it goes, unless the instance has gone first.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  ~SignalConnection() { disconnect(); }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      if (other.instance_) {
        g_object_remove_weak_pointer(G_OBJECT(other.instance_), &other.instance_);
        instance_ = std::exchange(other.instance_, nullptr);
        id_ = std::exchange(other.id_, 0);
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
      }
    }
    return *this;
  }
  void disconnect() {
    if (!instance_) return;
    g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    if (g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace halverd::platform::gtk
