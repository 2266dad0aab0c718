/*
 * Carries one download through its libcurl exchanges into a partial file, checks the hash and
 * gives the file its final name. prepare() sets the handle up for one exchange; header lines and
 * body bytes then arrive through the callbacks, and the first body bytes make decide() judge the
 * answer and open the file. conclude() ends the exchange and leaves in `next` whether the caller
 * must send another. Only Ok with `next` at kNone means that the content is verified and land()
 * may follow. The resume fields outlive an exchange; prepare() clears the state that belongs to a
 * single one.
 */
#include "engine/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/sync_paths.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/program_file.h"
#include "platform/unique_fd.h"

namespace bm::engine {
namespace {

constexpr long kBufferSize = 256 * 1024;

}  // namespace

// The digest was given `fd`, so it goes before the descriptor is closed.
Transfer::~Transfer() {
  digest.reset();
  if (fd >= 0) ::close(fd);
  if (easy) curl_easy_cleanup(easy);
}

void Transfer::report() {
  pace.reported();
  if (task->progress) stream->progress(index, done);
}

Status Transfer::decide() {
  decided = true;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
  if (http::is_redirect(status) && location) {
    next = Next::kRedirect;
    return Ok();
  }
  // The server has nothing from resume_len on, so the partial file is no beginning to build on;
  // conclude() deletes it and asks for the whole file.
  if (resume && status == 416) {
    next = Next::kRepeat;
    return Ok();
  }
  if (status >= 400 && status <= 599) {
    http::Response head;
    head.status = static_cast<int>(status);
    head.reason = reason;
    head.url = url;
    return http::error_for_status(head);
  }
  // A plain 200 to a range request brings the file from its first byte, so the old bytes are
  // truncated. With resume_len 1000, a 206 starts `done` at 1000, a 200 at 0.
  bool append = status == 206;
  // A link planted at the partial file's name is removed, never written
  // through. Readable too: the digest reads back what is already there.
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  Result<UniqueFd> opened = open_replacing_link(AT_FDCWD, part.c_str(), flags, 0666);
  if (!opened.ok()) return Err(fs_error("create", part, opened.error()));
  fd = opened->release();
  appended = append && resume;
  done = appended ? resume_len : 0;
  digest = std::make_unique<PartDigest>(fd, done, follow);
  report();
  return Ok();
}

// Returning 0 makes libcurl abort the exchange with an error of its own; `failure` keeps the real
// reason, which conclude() looks at first.
size_t Transfer::on_body(const char* data, size_t len) {
  watch.received();
  if (!decided) {
    Status s = decide();
    if (!s.ok()) {
      failure = s.error();
      return 0;
    }
  }
  if (next != Next::kNone) return len;  // the body of a redirect or of a 416
  if (cancel->load()) {
    failure = kCancelled;
    return 0;
  }
  Status s = write_all(fd, data, len);
  if (!s.ok()) {
    failure = fs_error("write", part, s.error());
    return 0;
  }
  digest->wrote(data, len);
  done += len;
  if (pace.wrote(len) && task->progress) stream->progress(index, done);
  return len;
}

void Transfer::on_header(std::string_view line) {
  watch.received();
  if (std::optional<http::StatusLine> status = http::parse_status_line(line)) {
    // One exchange can bring several heads (an interim 100 before the final one), so each status
    // line reopens the head.
    head_done = false;
    reason = std::move(status->reason);
  } else if (line == "\r\n" || line == "\n") {
    head_done = true;
  }
}

size_t Transfer::body_cb(char* data, size_t size, size_t n, void* self) {
  return static_cast<Transfer*>(self)->on_body(data, size * n);
}

size_t Transfer::header_cb(char* data, size_t size, size_t n, void* self) {
  static_cast<Transfer*>(self)->on_header(std::string_view(data, size * n));
  return size * n;
}

Status Transfer::prepare() {
  if (!easy) easy = curl_easy_init();
  if (!easy) return Err(http::kBuilderError);
  curl_easy_reset(easy);
  watch = http::Watch(cancel);
  reason.clear();
  head_done = decided = false;
  next = Next::kNone;
  failure.reset();
  std::string range = std::to_string(resume_len) + "-";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  http::apply_rules(easy, http::loopback_address(url));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy, CURLOPT_RANGE, resume ? range.c_str() : nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::body_cb);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  return Ok();
}

Status Transfer::conclude(CURLcode rc) {
  if (failure) return Err(*failure);
  if (rc != CURLE_OK) {
    if (!head_done) return Err(http::for_url("error sending request", url));
    return Err(http::kBodyError);
  }
  // An answer without a body never reaches on_body(); deciding here still creates the partial file
  // of an empty download.
  if (!decided) BM_TRY(decide());
  switch (next) {
    case Next::kRedirect: {
      char* location = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
      if (++redirects > http::kMaxRedirects || !location)
        return Err(http::for_url("error following redirect", url));
      if (!http::allowed_address(location)) return Err(http::insecure_error(location));
      url = location;
      return Ok();
    }
    case Next::kRepeat:
      start_over();
      return Ok();
    case Next::kNone:
      break;
  }
  report();
  Result<std::string> got = digest->finish();
  digest.reset();
  // finish() comes before the close because the digest reads through this descriptor. Clearing
  // `fd` first keeps the destructor from closing it twice, and close() itself can report a late
  // write error.
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return Err(fs_error("write", part, errno));
  if (!got.ok()) return Err(fs_error("read", part, got.error()));
  // start_over() clears `resume`, so `appended` stays false in the second round and another
  // mismatch ends the task.
  if (*got != task->sha256) {
    // The bytes kept may have been begun for another content of the file (a release published
    // while the install was stopped): once more from the first byte before the file fails.
    if (appended) {
      start_over();
      next = Next::kRepeat;
      return Ok();
    }
    ::unlink(part.c_str());
    return Err("sha256 mismatch for " + task->url + ": got " + *got + " want " + task->sha256);
  }
  return Ok();
}

void Transfer::start_over() {
  ::unlink(part.c_str());
  resume = false;
  resume_len = 0;
  url = task->url;
  redirects = 0;
}

// The program mark is set under the partial name, so the final name never shows a file still
// waiting for it.
Status Transfer::land() {
  if (task->programs_executable) mark_if_program_at(part);
  if (::rename(part.c_str(), task->destination.c_str()) != 0)
    return Err(fs_error("rename " + part.string() + " to", task->destination, errno));
  return Ok();
}

}  // namespace bm::engine
