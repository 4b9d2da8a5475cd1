// Text placed inside markup the program writes itself.
#pragma once

#include <string>
#include <string_view>

namespace pw {

// The text as HTML character data or a quoted attribute value: &, <, >, " and ' as character
// references (&amp; &lt; &gt; &quot; &#39;), every other byte as it is.
std::string html_text(std::string_view text);

}  // namespace pw
