/*
 * Starts named pthreads with a chosen stack size, either joinable behind a move-only owner or
 * detached. Both entry points go through one helper, which packs name and body into a heap block
 * and hands its raw pointer to the new thread. The thread's entry function takes the block back,
 * names itself and runs the body. A failed start comes back as an error Result.
 */
#include "util/runtime/thread_start.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace quorvantel_sql_kernel::util::runtime {

namespace {

struct StartBlock {
  std::string name;
  UniqueTask body;
};

void* thread_main(void* arg) {
  // Ownership is taken first, so the block and the body in it are destroyed when this function
  // returns.
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), block->name.substr(0, 15).c_str());
  block->body();
  return nullptr;
}

kernel_error::Result<pthread_t> create(std::size_t stack_size, const std::string& name, UniqueTask body,
                                       bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t handle{};
  auto block = std::make_unique<StartBlock>(StartBlock{name, std::move(body)});
  // The pointer is only lent here: if creation fails, the unique_ptr still frees the block and the
  // body never runs.
  if (rc == 0) rc = pthread_create(&handle, &attr, &thread_main, block.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return kernel_error::Error::internal().context(std::strerror(rc));
  }
  // The thread may already have finished and freed the block, so nothing may read it from here on.
  block.release();  // now owned by the thread
  return handle;
}

}  // namespace

NativeThread::NativeThread(NativeThread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
  if (this != &other) {
    // Waits for a thread already held before its handle is overwritten, so an assignment can
    // block.
    join();
    handle_ = std::exchange(other.handle_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

NativeThread::~NativeThread() { join(); }

void NativeThread::join() {
  // The flag, not the handle value, says whether there is a thread to join; clearing it below
  // makes a repeated join a no-op.
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
}

kernel_error::Result<NativeThread> NativeThread::start(std::size_t stack_size, const std::string& name,
                                                       UniqueTask body) {
  auto handle = create(stack_size, name, std::move(body), false);
  if (!handle) return std::move(handle).error();
  NativeThread thread;
  thread.handle_ = static_cast<unsigned long>(*handle);
  thread.started_ = true;
  return thread;
}

kernel_error::Result<void> start_detached_thread(std::size_t stack_size, const std::string& name, UniqueTask body) {
  auto handle = create(stack_size, name, std::move(body), true);
  if (!handle) return std::move(handle).error();
  return {};
}

}  // namespace quorvantel_sql_kernel::util::runtime
