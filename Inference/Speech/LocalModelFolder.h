// A speech model's folder from the local model catalogue, and the check that it holds the
// catalogue's files before anything is loaded from it.
#pragma once

#include <filesystem>
#include <string>

#include "Shared/ASR/ASRModelSeriesRegistry.h"

namespace parlix::inference {

// A plain value naming one variant's folder; it is only ever built from the catalogue,
// never from a path handed in from outside, so a load can only reach the app's own
// model folders.
struct LocalModelFolder {
  std::string seriesDirName;
  ASRModelVariant variant;
  std::filesystem::path modelsDirectory;  // the series' "models" folder
  std::filesystem::path path;             // the variant's folder inside it

  // With the files the series expects of the variant (ASRModelSeries::expectedVariant).
  // Throws InferenceError for an id the series does not hold.
  static LocalModelFolder of(const ASRModelSeries& series, const std::string& variantID);

  // Checks that every file the catalogue lists is a regular file inside the models
  // folder (a link must resolve inside it too), that files of more than 1,000,000 bytes
  // hold at least 90 % of their size, and that a file whose digest the catalogue knows
  // has that SHA-256. A digest is computed once per file, size and modification time in
  // a process. Throws InferenceError naming the file and the fault. Blocking.
  void verify() const;
};

}  // namespace parlix::inference
