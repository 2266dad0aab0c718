/*
 * Fills the configuration from a deployment, and runs any producer of one on a thread whose stack
 * size the caller picks. The caller blocks until that thread ends, so both share one job record
 * without a lock.
 */
#include "app/built_in_config.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace bm {

BuiltInConfig make_built_in_config(const Deployment& deployment) {
  BuiltInConfig c;
  c.identifier = deployment.app_id;
  c.deep_link_schemes = {kDeepLinkScheme};
  c.updater.endpoints = {deployment.service_base() + "/launcher/latest"};
  c.updater.pubkey = deployment.update_pubkey;
  c.deployment = deployment;
  return c;
}

namespace {

struct Job {
  const std::function<BuiltInConfig()>* produce;
  std::optional<BuiltInConfig> config;
  std::string error;
};

// An exception leaving a thread's start function would end the process, so each is caught here and
// kept as text.
void* run_job(void* arg) {
  Job* job = static_cast<Job*>(arg);
  try {
    job->config = (*job->produce)();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

Result<BuiltInConfig> produce_on_thread(const std::function<BuiltInConfig()>& produce,
                                        size_t stack_bytes) {
  // Lives on the caller's stack, which holds because the join below comes before every return once
  // the thread has started.
  Job job{&produce, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // pthread calls return their error code rather than setting errno, so `rc` carries the first
  // failure to the message. A refused stack size skips the creation.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err(std::string("cannot start the configuration thread: ") + strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.config) return Err(job.error);
  return std::move(*job.config);
}

}  // namespace bm
