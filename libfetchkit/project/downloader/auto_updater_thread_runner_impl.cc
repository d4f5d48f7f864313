#include "project/downloader/auto_updater_thread_runner_impl.h"

#include <utility>

#include "runtime/task/task_location.h"
#include "runtime/task/task_traits.h"

namespace downloader {
namespace {

runtime::TaskTraits RunnerTraits() {
  runtime::TaskTraits traits;
  traits.priority = runtime::TaskPriority::kUserBlocking;
  // A callback that has not started when the pool shuts down is dropped, so none reaches the
  // host after Uninit.
  traits.shutdown_behavior = runtime::ShutdownBehavior::kSkipOnShutdown;
  return traits;
}

}  // namespace

AutoUpdaterThreadRunnerImpl::AutoUpdaterThreadRunnerImpl()
    : AutoUpdaterThreadRunnerImpl(runtime::SequencedRunner::Create(RunnerTraits())) {}

AutoUpdaterThreadRunnerImpl::AutoUpdaterThreadRunnerImpl(
    std::shared_ptr<runtime::SequencedRunner> sequence)
    : sequence_(std::move(sequence)) {}

AutoUpdaterThreadRunnerImpl::~AutoUpdaterThreadRunnerImpl() = default;

void AutoUpdaterThreadRunnerImpl::PostTask(runtime::OnceTask task) {
  sequence_->PostTask(FETCHKIT_HERE, std::move(task));
}

bool AutoUpdaterThreadRunnerImpl::RunsTasksInCurrentSequence() const {
  return sequence_->RunsTasksInCurrentSequence();
}

}  // namespace downloader
