/*
 * Defines the shared settings snapshot that the header declares.
 */
#include "collector/collector_settings.h"

namespace quill::collector {

SharedValue<CollectorSettings> collector_settings;

}  // namespace quill::collector
