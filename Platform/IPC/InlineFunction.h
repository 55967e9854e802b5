// InlineFunction: a move-only callable that keeps small targets inside itself, so a
// callback stored per message costs no heap allocation.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace parlix::platform {

template <class Signature, std::size_t Capacity = 48>
class InlineFunction;

// Like std::function, but move-only (targets need not be copyable) and with room for
// `Capacity` bytes of target in place; larger targets, or ones that may throw when
// moved, go to the heap. An empty target (a null function pointer, an empty
// std::function) makes an empty InlineFunction. Not thread-safe; one owner at a time.
template <class R, class... A, std::size_t Capacity>
class InlineFunction<R(A...), Capacity> {
 public:
  InlineFunction() noexcept = default;
  InlineFunction(std::nullptr_t) noexcept {}  // NOLINT: converts like std::function

  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, InlineFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, A...>)
  InlineFunction(F&& target) {  // NOLINT: converts like std::function
    using D = std::decay_t<F>;
    if constexpr (requires(const D& d) { d == nullptr; }) {
      if (target == nullptr) return;
    }
    if constexpr (kInline<D>) {
      ::new (static_cast<void*>(storage_)) D(std::forward<F>(target));
      ops_ = &kInlineOps<D>;
    } else {
      ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(target)));
      ops_ = &kHeapOps<D>;
    }
  }

  InlineFunction(InlineFunction&& other) noexcept { take(other); }
  InlineFunction& operator=(InlineFunction&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  InlineFunction& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  InlineFunction(const InlineFunction&) = delete;
  InlineFunction& operator=(const InlineFunction&) = delete;
  ~InlineFunction() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  // Throws std::bad_function_call when empty.
  R operator()(A... args) {
    if (!ops_) throw std::bad_function_call();
    return ops_->invoke(storage_, std::forward<A>(args)...);
  }

 private:
  struct Ops {
    R (*invoke)(void* storage, A&&... args);
    void (*move)(void* to, void* from) noexcept;  // leaves `from` destroyed
    void (*destroy)(void* storage) noexcept;
  };

  template <class D>
  static constexpr bool kInline = sizeof(D) <= Capacity && alignof(D) <= alignof(std::max_align_t) &&
                                  std::is_nothrow_move_constructible_v<D>;

  template <class D>
  static constexpr Ops kInlineOps{
      [](void* s, A&&... args) -> R { return std::invoke(*static_cast<D*>(s), std::forward<A>(args)...); },
      [](void* to, void* from) noexcept {
        ::new (to) D(std::move(*static_cast<D*>(from)));
        static_cast<D*>(from)->~D();
      },
      [](void* s) noexcept { static_cast<D*>(s)->~D(); },
  };

  template <class D>
  static constexpr Ops kHeapOps{
      [](void* s, A&&... args) -> R { return std::invoke(**static_cast<D**>(s), std::forward<A>(args)...); },
      [](void* to, void* from) noexcept { ::new (to) D*(*static_cast<D**>(from)); },
      [](void* s) noexcept { delete *static_cast<D**>(s); },
  };

  void take(InlineFunction& other) noexcept {
    if (!other.ops_) return;
    other.ops_->move(storage_, other.storage_);
    ops_ = std::exchange(other.ops_, nullptr);
  }
  void reset() noexcept {
    if (ops_) std::exchange(ops_, nullptr)->destroy(storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[Capacity];
  const Ops* ops_ = nullptr;
};

}  // namespace parlix::platform
