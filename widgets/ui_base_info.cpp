/*
 * Defines the special members of UIBaseInfo out of class, all defaulted, so copies and moves go
 * member by member.
 */
#include <widgetry/ui_base_info.h>

namespace Kyt {

UIBaseInfo::UIBaseInfo() = default;
UIBaseInfo::UIBaseInfo(const UIBaseInfo& other) = default;
UIBaseInfo::UIBaseInfo(UIBaseInfo&& other) = default;
UIBaseInfo& UIBaseInfo::operator=(const UIBaseInfo& other) = default;
UIBaseInfo& UIBaseInfo::operator=(UIBaseInfo&& other) = default;
UIBaseInfo::~UIBaseInfo() = default;

} // namespace Kyt
