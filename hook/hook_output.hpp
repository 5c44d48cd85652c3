// What hook-check prints: the host's hook output, one line of JSON that hands the agent its
// messages as additional context.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hook/spool.hpp"

namespace vesk {

// `text` with the characters that XML gives meaning escaped, so that it can stand as element
// content or as a quoted attribute value and never end either: '&', '<', '>', both quotation
// marks, and carriage return (which XML would fold into a line feed). In attribute values tab
// and line feed are escaped as well, because XML would turn them into spaces. Written by hand:
// it is a few lines, and no installed library offers it apart from a whole XML parser.
std::string escape_xml(std::string_view text, bool in_attribute);

// The context: a <vesk_messages> element holding one <message from="..."> element per message,
// in the given order.
std::string messages_context(const std::vector<SpoolMessage>& messages);

// {"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":...}} and a line feed.
// Ill-formed UTF-8 in a message becomes U+FFFD, since the host reads JSON text.
std::string hook_output_line(const std::vector<SpoolMessage>& messages);

}  // namespace vesk
