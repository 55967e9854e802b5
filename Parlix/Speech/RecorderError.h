// The errors of the audio recorder, with the texts the user and the log see.
#pragma once

#include <string>

#include "Shared/Foundation/Error.h"

namespace parlix {

// A value; what() is the description.
class RecorderError : public Error {
 public:
  enum class Case {
    recordingFailed,
    audioExportFailed,
    audioEngineNotAvailable,
    microphonePermissionDenied,
    noInputDeviceAvailable,
    alreadyRecording,
  };

  static RecorderError recordingFailed(const std::string& message) {
    return {Case::recordingFailed, "Recording failed: " + message};
  }
  static RecorderError audioExportFailed(const std::string& message) {
    return {Case::audioExportFailed, "Audio export failed: " + message};
  }
  static RecorderError audioEngineNotAvailable() {
    return {Case::audioEngineNotAvailable, "Audio engine not available"};
  }
  static RecorderError microphonePermissionDenied() {
    return {Case::microphonePermissionDenied, "Microphone permission required"};
  }
  static RecorderError noInputDeviceAvailable() {
    return {Case::noInputDeviceAvailable, "未检测到麦克风，请连接麦克风后重试"};
  }
  static RecorderError alreadyRecording() { return {Case::alreadyRecording, "Already recording"}; }

  Case errorCase() const { return case_; }

 private:
  RecorderError(Case c, const std::string& description) : Error(description), case_(c) {}
  Case case_;
};

}  // namespace parlix
