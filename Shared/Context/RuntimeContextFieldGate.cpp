// The privacy gate over captured runtime context.
#include "Shared/Context/RuntimeContextFieldGate.h"

namespace parlix {

RuntimeContextFieldGate::GatedFields RuntimeContextFieldGate::gate(const MemoryPrivacyPreferences& privacy,
                                                                   GatedFields fields) {
  if (!privacy.l2CollectionEnabled) return GatedFields{};
  if (!privacy.l3ClipboardOptIn) fields.clipboard.reset();
  return fields;
}

}  // namespace parlix
