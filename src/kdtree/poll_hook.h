#ifndef VESKADO_KDTREE_POLL_HOOK_H_
#define VESKADO_KDTREE_POLL_HOOK_H_

#include <cstdint>
#include <memory>
#include <type_traits>

// A caller's hook that long k-d tree work calls now and then, so that the caller can stop the
// work by throwing from it: whatever the work owns is released as the exception passes. The hook
// refers to a callable (taking no arguments) that the caller keeps alive while the work runs; it
// owns nothing and is copied freely. An empty hook calls nothing.
class PollHook {
 public:
  PollHook() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, PollHook>>>
  PollHook(F& callable)  // NOLINT(google-explicit-constructor): stands for the callable
      : target_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* target) { (*static_cast<F*>(target))(); }) {}

  void operator()() const {
    if (call_ != nullptr) {
      call_(target_);
    }
  }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  void* target_ = nullptr;
  void (*call_)(void*) = nullptr;
};

// Tallies work, a unit being about one coordinate read or one id moved, and calls the hook each
// time about kWorkPerPoll units have been counted since the last call.
class WorkMeter {
 public:
  static constexpr std::uint64_t kWorkPerPoll = std::uint64_t{1} << 16;

  explicit WorkMeter(PollHook hook) : hook_(hook) {}

  void Count(std::uint64_t work) {
    tally_ += work;
    if (tally_ >= kWorkPerPoll) {
      tally_ = 0;
      hook_();
    }
  }

 private:
  PollHook hook_;
  std::uint64_t tally_ = 0;
};

#endif  // VESKADO_KDTREE_POLL_HOOK_H_
