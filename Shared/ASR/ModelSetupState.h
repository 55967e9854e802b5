// The set-up state of a model or speech asset that must be installed before use, and one
// installable component of it.
#pragma once

#include <string>
#include <variant>

namespace parlix {

// A plain value published by the app's model set-up managers; never stored or sent.
class ModelSetupState {
 public:
  struct Downloading {
    std::string phase;
    double progress = 0;
    bool operator==(const Downloading&) const = default;
  };
  struct Installing {
    std::string phase;
    bool operator==(const Installing&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  struct NotInstalled {
    bool operator==(const NotInstalled&) const = default;
  };
  struct Checking {
    bool operator==(const Checking&) const = default;
  };
  struct Ready {
    bool operator==(const Ready&) const = default;
  };
  using Value = std::variant<Downloading, Installing, Failed, NotInstalled, Checking, Ready>;

  explicit ModelSetupState(Value value) : value_(std::move(value)) {}

  static ModelSetupState downloading(std::string phase, double progress) {
    return ModelSetupState(Downloading{std::move(phase), progress});
  }
  static ModelSetupState installing(std::string phase) { return ModelSetupState(Installing{std::move(phase)}); }
  static ModelSetupState failed(std::string message) { return ModelSetupState(Failed{std::move(message)}); }
  static ModelSetupState notInstalled() { return ModelSetupState(NotInstalled{}); }
  static ModelSetupState checking() { return ModelSetupState(Checking{}); }
  static ModelSetupState ready() { return ModelSetupState(Ready{}); }

  const Value& value() const { return value_; }
  bool isReady() const { return std::holds_alternative<Ready>(value_); }
  bool isInProgress() const {
    return std::holds_alternative<Downloading>(value_) || std::holds_alternative<Installing>(value_);
  }
  // The phase text while downloading or installing, "安装失败: " + message, "未安装",
  // "检查中..." or "已安装".
  std::string displayText() const;

  bool operator==(const ModelSetupState&) const = default;

 private:
  Value value_;
};

// Identified by `id`; equal when all three fields are.
struct ModelInstallComponent {
  std::string id{};
  std::string name{};
  bool isInstalled = false;
  bool operator==(const ModelInstallComponent&) const = default;
};

}  // namespace parlix
