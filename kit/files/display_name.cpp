#include "kit/files/display_name.hpp"

#include "kit/text/hook_text_escape.hpp"

namespace kit {

std::string display_name(const std::filesystem::path& name) {
#ifdef _WIN32
    // From the UTF-16 units, so that an unpaired surrogate is shown rather than lost.
    const std::wstring& units = name.native();
    return escape_hook_text(std::u16string(units.begin(), units.end()), HookTextForm::one_line);
#else
    return escape_hook_text(name.native(), HookTextForm::one_line);
#endif
}

}  // namespace kit
