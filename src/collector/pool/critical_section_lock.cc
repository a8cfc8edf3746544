/*
 * Forwards each operation to a std::recursive_mutex, so the holding thread may enter again and
 * must leave as many times as it entered.
 */
#include "collector/pool/critical_section_lock.h"

namespace quill::collector {

void CriticalSectionLock::enter_lock() { section_.lock(); }

void CriticalSectionLock::leave_lock() { section_.unlock(); }

bool CriticalSectionLock::try_lock() { return section_.try_lock(); }

}  // namespace quill::collector
