// Verification of a local speech model folder against the catalogue.
#include "Inference/Speech/LocalModelFolder.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {
namespace fs = std::filesystem;
namespace {

constexpr int64_t kSizeCheckThresholdBytes = 1'000'001;

bool isInside(const fs::path& base, const fs::path& candidate) {
  auto b = base.begin();
  auto c = candidate.begin();
  for (; b != base.end(); ++b, ++c) {
    if (c == candidate.end() || *b != *c) return false;
  }
  return true;
}

std::string sha256OfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InferenceError("cannot read " + file.filename().string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw InferenceError("SHA-256 unavailable");
  std::array<char, 1 << 16> buffer{};
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    const auto n = in.gcount();
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(n)) != 1) throw InferenceError("SHA-256 failed");
  }
  if (in.bad()) throw InferenceError("cannot read " + file.filename().string());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) throw InferenceError("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

// Digests already computed in this process, by file, size and modification time.
std::string cachedSha256(const fs::path& file, uintmax_t size, fs::file_time_type modified) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, uintmax_t, fs::file_time_type::rep>, std::string> cache;
  const auto key = std::make_tuple(file.string(), size, modified.time_since_epoch().count());
  {
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
  }
  std::string digest = sha256OfFile(file);
  std::lock_guard lock(mutex);
  cache[key] = digest;
  return digest;
}


}  // namespace

LocalModelFolder LocalModelFolder::of(const ASRModelSeries& series, const std::string& variantID) {
  const auto variant = series.expectedVariant(variantID);
  const auto path = series.modelPath(variantID);
  if (!variant || !path) throw InferenceError("unknown " + series.seriesDirName + " variant " + variantID);
  return {series.seriesDirName, *variant, series.modelsDirectory(), *path};
}

void LocalModelFolder::verify() const {
  std::error_code ec;
  const fs::path models = fs::weakly_canonical(modelsDirectory, ec);
  if (ec) throw InferenceError("cannot resolve the model folder of " + seriesDirName);
  const fs::path folder = fs::weakly_canonical(path, ec);
  if (ec || !isInside(models, folder) || folder == models)
    throw InferenceError("model folder " + path.filename().string() + " lies outside " + seriesDirName + "/models");
  if (!fs::is_directory(folder, ec)) throw InferenceError("model folder " + path.filename().string() + " is missing");

  for (const auto& [name, expectedBytes] : variant.files) {
    const fs::path file = folder / name;
    const fs::path resolved = fs::weakly_canonical(file, ec);
    if (ec || !isInside(models, resolved)) throw InferenceError(name + " resolves outside the model folder");
    if (!fs::is_regular_file(resolved, ec)) throw InferenceError(name + " is missing from " + variant.dirName);
    const uintmax_t size = fs::file_size(resolved, ec);
    if (ec) throw InferenceError("cannot read the size of " + name);
    if (expectedBytes >= kSizeCheckThresholdBytes &&
        static_cast<double>(size) < static_cast<double>(expectedBytes) * 0.9)
      throw InferenceError(name + " is incomplete in " + variant.dirName);
    const auto digest = variant.sha256.find(name);
    if (digest == variant.sha256.end() || digest->second.empty()) continue;
    const auto modified = fs::last_write_time(resolved, ec);
    if (ec) throw InferenceError("cannot read the time of " + name);
    if (cachedSha256(resolved, size, modified) != digest->second)
      throw InferenceError(name + " in " + variant.dirName + " does not match its SHA-256 digest");
  }
}

}  // namespace parlix::inference
