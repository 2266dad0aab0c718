#include "engine/sync_install.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/bundle.h"
#include "engine/checkpoint_writer.h"
#include "engine/download_stream.h"
#include "engine/manifest.h"
#include "engine/patch.h"
#include "engine/sign_ahead.h"
#include "engine/sync_paths.h"
#include "engine/sync_places.h"
#include "library/folder_files.h"
#include "library/folder_walk.h"
#include "library/hashing.h"
#include "platform/safe_path.h"
#include "platform/sha256.h"
#include "service/sign.h"

namespace bm::engine {
namespace {

bool is_cancellation(const std::string& text) { return text.find(kCancelled) != std::string::npos; }

// The folder's file list: its state file or marker (`recorded`), else its
// files hashed. A folder that cannot be scanned or hashed counts as empty.
struct OldList {
  std::vector<FileEntry> files;
  bool recorded = false;
};

OldList old_list(const InstallJob& job) {
  OldList old{library::read_state(job.folder), true};
  if (!old.files.empty()) return old;
  old.recorded = false;
  Result<std::vector<FileEntry>> scanned = library::scan_folder_files(job.folder);
  if (!scanned.ok() || scanned->empty()) return old;
  job.progress(ProgressUpdate{kLabelChecking, 0, 0});
  Result<std::vector<FileEntry>> hashed =
      library::hash_files(job.folder, std::move(scanned).value(), [](size_t) {});
  if (hashed.ok()) old.files = std::move(hashed).value();
  return old;
}

// Open once a checkpoint is written.
class CheckpointGate : public LandingGate {
 public:
  CheckpointGate(const CheckpointWriter& writer, uint64_t number)
      : writer_(writer), number_(number) {}
  bool open() const override { return writer_.written() >= number_; }
  void wait() const override { writer_.wait(number_); }

 private:
  const CheckpointWriter& writer_;
  const uint64_t number_;
};

// The per-file road: patches, then batches of downloads, then removals.
class FileByFile {
 public:
  // `state_behind`: files the state file lists are to be fetched after all.
  FileByFile(const InstallJob& job, const SyncPlan& plan, const OldList& old, bool state_behind)
      : job_(job),
        plan_(plan),
        old_hash_(path_to_hash(old.files)),
        places_(job.folder, job.manifest.files),
        checkpoints_(job.folder) {
    uint64_t missing = 0;
    std::unordered_set<std::string> fetched;
    for (const FileEntry& e : job.manifest.files) total_ += e.size;
    for (const FileEntry& e : plan.to_fetch) {
      missing += e.size;
      fetched.insert(e.path);
    }
    done_ = total_ - std::min(missing, total_);
    checkpoint_ = entries_outside(job.manifest.files, fetched);
    // Files a verification found damaged stay marked as not known until they
    // are fetched, so that a repair cut short is still one.
    if (old.recorded) {
      for (const FileEntry& e : old.files)
        if (e.sha256.empty() && fetched.count(e.path)) unknown_.push_back(e);
    }
    if (state_behind) write_checkpoint();
  }

  Result<std::string> run() {
    count_partial_files();
    report();
    std::vector<FileEntry> downloads;
    for (const FileEntry& entry : plan_.to_fetch) {
      BM_ASSIGN_OR_RETURN(bool patched, try_patch(entry));
      if (!patched) downloads.push_back(entry);
    }
    make_way_for_partial_files(downloads);
    std::vector<std::vector<FileEntry>> batches;
    for (size_t first = 0; first < downloads.size(); first += FETCH_BATCH) {
      size_t last = std::min(downloads.size(), first + FETCH_BATCH);
      batches.emplace_back(downloads.begin() + first, downloads.begin() + last);
    }
    std::optional<SignAhead> ahead;
    for (size_t i = 0; i < batches.size(); ++i) {
      const std::vector<FileEntry>* next = i + 1 < batches.size() ? &batches[i + 1] : nullptr;
      BM_TRY(download_batch(batches[i], next, ahead));
    }
    checkpoints_.wait(checkpoints_.queued());
    remove_patch_leftovers();
    remove_dropped(job_.folder, plan_.to_remove, job_.manifest.files);
    BM_TRY(library::write_state(job_.folder, job_.manifest.files));
    BM_TRY(library::write_marker_p(job_.folder, job_.slug, job_.manifest.version, job_.platform,
                                   job_.manifest.files));
    return job_.manifest.version;
  }

 private:
  // The first patch of `entry` from the installed content, if any. A file is
  // not patched where the patch's output would take another file's place.
  const DeltaEntry* patch_for(const FileEntry& entry) const {
    if (old_hash_.empty() || !entry.deltas || places_.patch_output_taken(entry)) return nullptr;
    // An empty digest is a content not known (a verification found the file damaged).
    auto installed = old_hash_.find(entry.path);
    if (installed == old_hash_.end() || installed->second.empty()) return nullptr;
    for (const DeltaEntry& d : *entry.deltas) {
      if (d.from_sha256 == installed->second) return &d;
    }
    return nullptr;
  }

  // True when the file was patched; false sends it to the downloads.
  Result<bool> try_patch(const FileEntry& entry) {
    const DeltaEntry* delta = patch_for(entry);
    if (!delta) return false;
    Status patched = apply_delta(job_, entry, *delta);
    if (!patched.ok()) {
      if (is_cancellation(patched.error())) return std::move(patched).take_error();
      return false;
    }
    forget_partial(entry.path);
    done_ += entry.size;
    report();
    completed({entry});
    // Recorded before the next patch starts: a run killed after it must not
    // fetch and apply it again.
    checkpoints_.wait(checkpoints_.queued());
    return true;
  }

  // A file downloads into "<file>.part". Where the release has a file of that
  // name, the two cannot lie there at once: the one at the partial name is
  // set aside (out of the checkpoint list, then deleted) and downloaded after
  // the file, never beside it. What lies at the partial name is kept only
  // when it may be the file's own partial bytes: not recorded in the folder's
  // list, and not the content of the release file of that name.
  void make_way_for_partial_files(std::vector<FileEntry>& downloads) {
    std::unordered_set<std::string> listed;
    for (const FileEntry& e : downloads) listed.insert(e.path);
    std::unordered_map<std::string, std::string> base_of;
    for (size_t i = 0; i < downloads.size(); ++i) {
      const FileEntry* other = places_.beside(downloads[i], ".part");
      if (!other) continue;
      base_of[other->path] = downloads[i].path;
      if (already_in_place(downloads[i])) continue;  // it will not be transferred
      const FileEntry taken = *other;                // `downloads` may grow below
      bool fetched_anyway = !listed.insert(taken.path).second;
      if (fetched_anyway && !old_hash_.count(taken.path) && !already_in_place(taken)) continue;
      if (!fetched_anyway) {
        set_aside(taken);
        downloads.push_back(taken);
      }
      remove_below(job_.folder, taken.path);
    }
    if (base_of.empty()) return;
    // A file comes before the one at its partial name (which the stream then
    // keeps from running beside it), in chains of any length.
    auto depth = [&](const std::string& path) {
      size_t n = 0;
      for (auto b = base_of.find(path); b != base_of.end(); b = base_of.find(b->second)) ++n;
      return n;
    };
    std::stable_sort(
        downloads.begin(), downloads.end(),
        [&](const FileEntry& a, const FileEntry& b) { return depth(a.path) < depth(b.path); });
  }

  // A patch cut short leaves "<file>.delta.part"; once the checkpoint has
  // moved on, the next run fetches that file whole and never writes there, so
  // nothing else would remove it. A release file of that name stays.
  void remove_patch_leftovers() const {
    // Only a file that had a patch to offer can have been patched by an earlier run.
    if (old_hash_.empty()) return;
    for (const FileEntry& entry : plan_.to_fetch) {
      if (entry.deltas && !places_.beside(entry, kPatchOutputSuffix))
        remove_below(job_.folder, entry.path + kPatchOutputSuffix);
    }
  }

  bool already_in_place(const FileEntry& entry) const {
    std::optional<std::filesystem::path> at = safe_join(job_.folder, entry.path);
    if (!at) return false;
    Result<std::string> digest = sha256_file(*at);
    return digest.ok() && *digest == entry.sha256;
  }

  // `entry` was present and is to be fetched again: it leaves the checkpoint
  // list, and the state file, before its file is touched.
  void set_aside(const FileEntry& entry) {
    size_t before = checkpoint_.size();
    std::erase_if(checkpoint_, [&](const FileEntry& e) { return e.path == entry.path; });
    if (checkpoint_.size() == before) return;
    done_ -= std::min(done_, entry.size);
    write_checkpoint();
  }

  Result<service::SignResp> sign(const std::vector<FileEntry>& batch,
                                 std::optional<SignAhead>& ahead) const {
    if (!ahead)
      return service::sign(job_.service_base, job_.token, job_.slug, job_.platform, paths_of(batch),
                           &job_.cancel);
    Result<service::SignResp> answer = ahead->take();
    ahead.reset();
    return answer;
  }

  // Signs `batch` (or takes the answer signed ahead), downloads it and
  // checkpoints it. Once its downloads may start, the sign request of `next`
  // goes out, unless the install was cancelled: `ahead` then holds it. The
  // checkpoint of the batch before may still be on its way while this one
  // downloads, but no file of this batch takes its final name before the
  // checkpoints before that are written: an interruption leaves completed
  // files of at most two batches unrecorded, and the writer's queue short.
  Status download_batch(const std::vector<FileEntry>& batch, const std::vector<FileEntry>* next,
                        std::optional<SignAhead>& ahead) {
    if (job_.cancel.load()) return Err(kCancelled);
    BM_ASSIGN_OR_RETURN(service::SignResp signed_urls, sign(batch, ahead));
    std::vector<DownloadTask> tasks;
    for (const FileEntry& entry : batch) {
      std::optional<std::filesystem::path> destination = safe_join(job_.folder, entry.path);
      if (!destination) return Err(unsafe_path(entry.path));
      BM_TRY(clear_links_below(job_.folder, entry.path));
      auto url = signed_urls.urls.find(entry.path);
      if (url == signed_urls.urls.end()) return Err("no url for " + entry.path);
      tasks.push_back(DownloadTask{url->second, *destination, entry.sha256, entry.size,
                                   [this, &entry](uint64_t held) { holds(entry.path, held); },
                                   programs_executable(job_)});
    }
    if (next && !job_.cancel.load()) ahead.emplace(job_, paths_of(*next));
    const uint64_t queued = checkpoints_.queued();
    CheckpointGate recorded(checkpoints_, queued > 0 ? queued - 1 : 0);
    DownloadStream stream(job_.client, std::move(tasks), job_.cancel, DOWNLOAD_CONCURRENCY,
                          &recorded);
    while (std::optional<DownloadAnswer> answer = stream.next()) {
      if (!answer->result.ok()) return std::move(answer->result).take_error();
      forget_partial(batch[answer->index].path);
      done_ += *answer->result;
      report();
    }
    completed(batch);
    return Ok();
  }

  // Records finished entries in the state file, behind the checkpoints
  // before; a failed write is ignored.
  void completed(const std::vector<FileEntry>& entries) {
    checkpoint_.insert(checkpoint_.end(), entries.begin(), entries.end());
    std::unordered_set<std::string> paths;
    for (const FileEntry& e : entries) paths.insert(e.path);
    std::erase_if(unknown_, [&](const FileEntry& e) { return paths.count(e.path) > 0; });
    write_checkpoint();
  }

  void write_checkpoint() {
    std::vector<FileEntry> list = checkpoint_;
    list.insert(list.end(), unknown_.begin(), unknown_.end());
    checkpoints_.write(std::move(list));
  }

  // The bar shows the bytes on disk: those of the partial files a stopped run
  // left, which are resumed from, from the first report on.
  void count_partial_files() {
    for (const FileEntry& e : plan_.to_fetch) {
      std::optional<std::filesystem::path> at = safe_join(job_.folder, e.path);
      if (at && !places_.beside(e, ".part")) holds(e.path, partial_bytes(*at), false);
    }
  }

  // A download of `path` holds `held` bytes so far.
  void holds(const std::string& path, uint64_t held, bool tell = true) {
    uint64_t& was = partial_[path];
    partial_sum_ += held - was;
    was = held;
    if (tell) report();
  }

  void forget_partial(const std::string& path) {
    auto found = partial_.find(path);
    if (found == partial_.end()) return;
    partial_sum_ -= found->second;
    partial_.erase(found);
  }

  // A report that would repeat the one before is left out: a file's last
  // bytes and its end are one step of the bar.
  void report() {
    const uint64_t done = std::min(done_ + partial_sum_, total_);
    if (reported_ && *reported_ == done) return;
    reported_ = done;
    job_.progress(ProgressUpdate{"", done, total_});
  }

  const InstallJob& job_;
  const SyncPlan& plan_;
  const std::unordered_map<std::string, std::string> old_hash_;
  const ReleasePlaces places_;
  std::vector<FileEntry> checkpoint_;
  std::vector<FileEntry> unknown_;  // recorded with an empty digest, not fetched yet
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  std::unordered_map<std::string, uint64_t> partial_;  // bytes held by unfinished downloads
  uint64_t partial_sum_ = 0;
  std::optional<uint64_t> reported_;
  // Last: written out before the rest goes, whichever way the run ends.
  CheckpointWriter checkpoints_;
};

}  // namespace

Result<std::string> install_sync(const InstallJob& job) {
  OldList old = old_list(job);
  SyncPlan plan = diff(job.manifest, old.files);
  if (old.files.empty()) {
    Status bundled = sync_download_bundle(job, plan);
    if (bundled.ok()) return job.manifest.version;
    if (is_cancellation(bundled.error())) return std::move(bundled).take_error();
  }
  const size_t planned = plan.to_fetch.size();
  BM_TRY(clear_the_way(job.folder, plan, job.manifest.files, old.recorded));
  return FileByFile(job, plan, old, plan.to_fetch.size() != planned).run();
}

}  // namespace bm::engine
