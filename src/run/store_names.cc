/*
 * Builds paths by plain joining: C:\SUB and FILES.DAT give C:\SUB\FILES.DAT.
 */
#include "run/store_names.h"

#include "text/text_rules.h"

namespace dorozov {

Text StorePath(std::string_view dir, std::string_view name) { return JoinText({dir, "\\", name}); }

}  // namespace dorozov
