#include "common/small_thread.h"

#include <memory>
#include <new>

#include "common/system_error_text.h"

namespace nodeprobe {

namespace {

void* RunBody(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

// Owns a pthread attribute set while a thread is started with it.
class ThreadAttributes {
 public:
  ThreadAttributes() : code_(pthread_attr_init(&attr_)) {}
  ~ThreadAttributes() {
    if (code_ == 0) pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int code() const { return code_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
  int code_;
};

}  // namespace

Result<SmallThread> SmallThread::Start(std::size_t stackBytes, std::function<void()> body) {
  ThreadAttributes attributes;
  int code = attributes.code();
  if (code == 0) code = pthread_attr_setstacksize(attributes.get(), stackBytes);
  if (code != 0) return Error::Of("cannot start a thread: " + SystemErrorText(code));
  auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
  if (owned == nullptr) return Error::Of("cannot start a thread: out of memory");
  pthread_t id{};
  code = pthread_create(&id, attributes.get(), RunBody, owned);
  if (code != 0) {
    delete owned;
    return Error::Of("cannot start a thread: " + SystemErrorText(code));
  }
  return SmallThread(id);
}

void SmallThread::Join() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_join(id_, nullptr);
}

void SmallThread::Detach() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_detach(id_);
}

}  // namespace nodeprobe
