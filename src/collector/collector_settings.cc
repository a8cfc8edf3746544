#include "collector/collector_settings.h"

namespace quill::collector {

CollectorSettings collector_settings;

}  // namespace quill::collector
