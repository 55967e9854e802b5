// The own cloud's error and its log summary.
#include "Parlix/Cloud/ParlixCloudRecords.h"

#include "Parlix/Cloud/URLErrors.h"
#include "Shared/Foundation/ErrorObject.h"

namespace parlix {

ParlixCloudError::ParlixCloudError(int status, std::optional<std::string> code, std::optional<std::string> message)
    : Error("Parlix Cloud 请求失败（HTTP " + std::to_string(status) + "）"),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)) {}

std::string cloudErrorSummary(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ParlixCloudError& cloud) {
    return "status=" + std::to_string(cloud.status()) + " code=" + cloud.code().value_or("-");
  } catch (const platform::NetError& net) {
    return std::string(kURLErrorDomain) + "#" + std::to_string(URLErrors::code(net.code()));
  } catch (...) {
    const ErrorObject object = toErrorObject(std::current_exception());
    return object.domain + "#" + std::to_string(object.code);
  }
  return "unknown#0";
}

}  // namespace parlix
