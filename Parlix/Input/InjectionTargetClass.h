// What kind of target a text goes into: a native field (verifiable or not), a remote-
// desktop client, a browser or Electron app, or anything else.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// Which remote-desktop client is in front. Encoded as its raw value; `unknown` is never
// the result of a classification, only a value that decodes.
enum class RemoteDisplayType { citrix, rdp, vnc, rustDesk, teamViewer, screenSharing, unknown };
inline constexpr EnumTable<RemoteDisplayType, 7> kRemoteDisplayTypeTable{{{
    {RemoteDisplayType::citrix, "citrix"},
    {RemoteDisplayType::rdp, "rdp"},
    {RemoteDisplayType::vnc, "vnc"},
    {RemoteDisplayType::rustDesk, "rustDesk"},
    {RemoteDisplayType::teamViewer, "teamViewer"},
    {RemoteDisplayType::screenSharing, "screenSharing"},
    {RemoteDisplayType::unknown, "unknown"},
}}};
// Throws SharedError::decodingFailed for any string but a raw value.
void to_json(nlohmann::json& j, RemoteDisplayType type);
void from_json(const nlohmann::json& j, RemoteDisplayType& type);

// A value; equal when the case and its payload are.
class InjectionTargetClass {
 public:
  enum class Kind { nativeAX, remoteDesktop, webOrElectron, unknown };

  static InjectionTargetClass nativeAX(bool verifiable) { return {Kind::nativeAX, verifiable, RemoteDisplayType::unknown}; }
  static InjectionTargetClass remoteDesktop(RemoteDisplayType type) { return {Kind::remoteDesktop, false, type}; }
  static InjectionTargetClass webOrElectron() { return {Kind::webOrElectron, false, RemoteDisplayType::unknown}; }
  static InjectionTargetClass unknown() { return {Kind::unknown, false, RemoteDisplayType::unknown}; }

  Kind kind() const { return kind_; }
  bool verifiable() const { return kind_ == Kind::nativeAX && verifiable_; }
  RemoteDisplayType remoteType() const { return remote_; }
  bool isWebOrElectron() const { return kind_ == Kind::webOrElectron; }

  // "nativeAX(verifiable:true)", "remoteDesktop(citrix)", "webOrElectron", "unknown".
  std::string description() const;

  bool operator==(const InjectionTargetClass& other) const {
    return kind_ == other.kind_ && (kind_ != Kind::nativeAX || verifiable_ == other.verifiable_) &&
           (kind_ != Kind::remoteDesktop || remote_ == other.remote_);
  }

 private:
  InjectionTargetClass(Kind kind, bool verifiable, RemoteDisplayType remote) : kind_(kind), verifiable_(verifiable), remote_(remote) {}
  Kind kind_;
  bool verifiable_;
  RemoteDisplayType remote_;
};

}  // namespace parlix
