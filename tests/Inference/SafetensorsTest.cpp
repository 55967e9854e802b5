// Safetensors reading: valid files, sharded folders, and hostile headers refused.
#include "Inference/Core/Safetensors.h"

#include <cstring>

#include <gtest/gtest.h>

#include "Inference/Core/InferenceError.h"
#include "tests/Inference/InferenceTestSupport.h"

namespace parlix::inference {
namespace {

using test::errorOf;

std::string fileBytes(const std::string& header, std::string_view data) {
  std::string out(8, '\0');
  uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) out[size_t(i)] = char((n >> (8 * i)) & 0xff);
  return out + header + std::string(data);
}

std::filesystem::path writeTemp(std::string_view name, const std::string& bytes) {
  const auto path = std::filesystem::path(std::getenv("HOME")) / std::string(name);
  test::writeFile(path, bytes);
  return path;
}

TEST(SafetensorsTest, ReadsTensorsAndMetadata) {
  const float values[3] = {1.5f, -2.0f, 3.25f};
  std::string data(reinterpret_cast<const char*>(values), sizeof(values));
  data += std::string("\x80\x3f\x00\x40", 4);  // bf16 1.0, 2.0
  const std::string header =
      R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,12]},)"
      R"("b":{"dtype":"BF16","shape":[1,2],"data_offsets":[12,16]},"__metadata__":{"format":"mlx"}})";
  const SafetensorsFile file(writeTemp("ok.safetensors", fileBytes(header, data)));
  const TensorView* a = file.find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->dtype, DType::f32);
  EXPECT_EQ(a->shape, (std::vector<int64_t>{3}));
  EXPECT_FLOAT_EQ(a->data<float>()[2], 3.25f);
  const TensorView* b = file.find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(bf16ToFloat(b->data<uint16_t>()[1]), 2.0f);
  EXPECT_EQ(file.metadata().at("format"), "mlx");
  EXPECT_EQ(file.find("missing"), nullptr);
}

TEST(SafetensorsTest, CopiesTensorsTheHeaderLeftMisaligned) {
  // A 3-byte header leaves the f32 data at file offset 11.
  const float value = 7.0f;
  std::string header = R"({"x":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})";
  header += std::string((4 - (8 + header.size()) % 4) % 4 + 1, ' ');
  const SafetensorsFile file(writeTemp("odd.safetensors", fileBytes(header, std::string(reinterpret_cast<const char*>(&value), 4))));
  const TensorView* x = file.find("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(x->bytes.data()) % 4, 0u);
  EXPECT_EQ(x->data<float>()[0], 7.0f);
}

TEST(SafetensorsTest, RefusesHostileFilesWithAClearError) {
  const std::string data(16, '\0');
  const struct {
    const char* name;
    std::string bytes;
    const char* expected;
  } kCases[] = {
      {"too short", "abc", "shorter than"},
      {"header length past the end", std::string("\xff\xff\xff\x00\x00\x00\x00\x00{}", 10), "exceeds the file size"},
      {"header not JSON", fileBytes("{not json", data), "not valid JSON"},
      {"header not an object", fileBytes("[1,2]", data), "not a JSON object"},
      {"entry not an object", fileBytes(R"({"a":5})", data), "entry is not an object"},
      {"unknown dtype", fileBytes(R"({"a":{"dtype":"Q7","shape":[1],"data_offsets":[0,1]}})", data), "unknown dtype"},
      {"negative dimension", fileBytes(R"({"a":{"dtype":"U8","shape":[-1],"data_offsets":[0,1]}})", data), "bad dimension"},
      {"shape overflows", fileBytes(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,4294967296],"data_offsets":[0,4]}})", data), "too large"},
      {"offsets beyond the data", fileBytes(R"({"a":{"dtype":"U8","shape":[32],"data_offsets":[0,32]}})", data), "outside the file"},
      {"offsets reversed", fileBytes(R"({"a":{"dtype":"U8","shape":[0],"data_offsets":[8,4]}})", data), "outside the file"},
      {"negative offset", fileBytes(R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[-1,0]}})", data), "data_offsets must be"},
      {"one offset", fileBytes(R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0]}})", data), "data_offsets must be"},
      {"size not dtype times shape", fileBytes(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,4]}})", data), "does not match"},
      {"overlapping tensors", fileBytes(R"({"a":{"dtype":"U8","shape":[8],"data_offsets":[0,8]},"b":{"dtype":"U8","shape":[8],"data_offsets":[4,12]}})", data), "overlap"},
      {"metadata value not a string", fileBytes(R"({"__metadata__":{"k":1}})", data), "not a string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = writeTemp("bad.safetensors", c.bytes);
    const std::string error = errorOf([&] { SafetensorsFile file(path); });
    EXPECT_NE(error.find("bad.safetensors"), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST(SafetensorsTest, OpensShardsThroughTheIndex) {
  const auto dir = test::scratchDir("sharded");
  const std::string one(4, '\x01');
  test::writeFile(dir / "part-1.safetensors", fileBytes(R"({"a":{"dtype":"U8","shape":[4],"data_offsets":[0,4]}})", one));
  test::writeFile(dir / "part-2.safetensors", fileBytes(R"({"b":{"dtype":"U8","shape":[2,2],"data_offsets":[0,4]}})", one));
  test::writeFile(dir / "model.safetensors.index.json",
                  R"({"weight_map":{"a":"part-1.safetensors","b":"part-2.safetensors"}})");
  const WeightStore store = WeightStore::open(dir);
  EXPECT_EQ(store.require("b").shape, (std::vector<int64_t>{2, 2}));
  EXPECT_NE(errorOf([&] { store.require("c"); }).find("missing tensor c"), std::string::npos);

  const struct {
    const char* name;
    const char* index;
    const char* expected;
  } kCases[] = {
      {"shard outside the folder", R"({"weight_map":{"a":"../part-1.safetensors"}})", "bad shard name"},
      {"tensor not in its shard", R"({"weight_map":{"a":"part-2.safetensors"}})", "missing from part-2"},
      {"no weight map", R"({"metadata":{}})", "no weight_map"},
      {"missing shard file", R"({"weight_map":{"a":"part-9.safetensors"}})", "cannot open"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir / "model.safetensors.index.json", c.index);
    EXPECT_NE(errorOf([&] { WeightStore::open(dir); }).find(c.expected), std::string::npos);
  }
}

TEST(SafetensorsTest, RefusesATensorNamedInTwoFiles) {
  const auto dir = test::scratchDir("duplicate");
  const std::string header = R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1]}})";
  test::writeFile(dir / "x.safetensors", fileBytes(header, "\x01"));
  test::writeFile(dir / "y.safetensors", fileBytes(header, "\x02"));
  EXPECT_NE(errorOf([&] { WeightStore::open(dir); }).find("more than one weight file"), std::string::npos);
}

}  // namespace
}  // namespace parlix::inference
