#include "engine/download.h"

#include <optional>
#include <utility>
#include <vector>

#include "engine/download_stream.h"

namespace bm::engine {

std::filesystem::path partial_path(const std::filesystem::path& destination) {
  std::filesystem::path part = destination;
  part += ".part";
  return part;
}

Status download_verified_progress(DownloadClient& client, const std::string& url,
                                  const std::filesystem::path& destination,
                                  const std::string& expected_sha256, const CancelFlag& cancel,
                                  const ByteProgress& progress) {
  std::vector<DownloadTask> one;
  one.push_back(DownloadTask{url, destination, expected_sha256, 0, progress});
  DownloadStream stream(client, std::move(one), cancel, 1);
  std::optional<DownloadAnswer> answer = stream.next();
  if (!answer) return Err("download ended without an answer");
  if (!answer->result.ok()) return std::move(answer->result).take_error();
  return Ok();
}

Status download_verified(DownloadClient& client, const std::string& url,
                         const std::filesystem::path& destination,
                         const std::string& expected_sha256, const CancelFlag& cancel) {
  return download_verified_progress(client, url, destination, expected_sha256, cancel, {});
}

}  // namespace bm::engine
