// Encoding of error objects and conversion of thrown errors to them.
#include "Shared/Foundation/ErrorObject.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"

namespace parlix {

std::string describe(std::exception_ptr error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-standard exception";
  }
}

void to_json(nlohmann::json& j, const ErrorObject& e) {
  j = nlohmann::json{{"domain", e.domain},
                     {"code", e.code},
                     {"userInfo",
                      {{"localizedDescription", e.localizedDescription},
                       {"failureReason", e.failureReason},
                       {"recoverySuggestion", e.recoverySuggestion}}}};
}

void from_json(const nlohmann::json& j, ErrorObject& e) {
  try {
    const auto& info = j.at("userInfo");
    e.domain = j.at("domain").get<std::string>();
    e.code = j.at("code").get<int64_t>();
    e.localizedDescription = info.at("localizedDescription").get<std::string>();
    e.failureReason = info.value("failureReason", std::string());
    e.recoverySuggestion = info.value("recoverySuggestion", std::string());
  } catch (const nlohmann::json::exception& x) {
    throw SharedError::decodingFailed(std::string("ErrorObject: ") + x.what());
  }
}

RemoteError::RemoteError(ErrorObject object)
    : Error(object.localizedDescription), object_(std::move(object)) {}

ErrorObject toErrorObject(std::exception_ptr error) {
  if (!error) return SharedError::unknown("no error").nsError();
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    return e.nsError();
  } catch (const RemoteError& e) {
    return e.object();
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) return SharedError::operationCancelled().nsError();
    return SharedError::unknown(e.what()).nsError();
  } catch (...) {
    return SharedError::unknown(describe(std::current_exception())).nsError();
  }
}

}  // namespace parlix
