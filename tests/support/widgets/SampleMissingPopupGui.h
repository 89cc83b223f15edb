#pragma once

#include <string>

namespace Norvak::test {

// An editor 800 pixels wide and `height` tall that holds the missing-samples popup
// with its top, bottom and OK button.
inline std::string SampleMissingPopupGui(int height)
{
    return R"(<rootnode><constants>
  <string name="BROWSER_GLOB_COLOR_1" value="FFFFFF"/><string name="BROWSER_INFOS_CONTAINER_BG_COLOR" value="202020"/>
  <string name="BROWSER_INFOS_CONTAINER_BG_2" value="404040"/><string name="BROWSER_FONT" value="DejaVu Sans"/>
  <double name="BROWSER_INFO_FONTSIZE_TEXT" value="12"/><double name="BROWSER_FONTSIZE_TITLE_2" value="14"/>
  </constants><components x="0" y="0" w="800" h=")" +
        std::to_string(height) + R"(">
  <sample-missing-popup title="SampleMissingPopup" x="100" y="100" w="600" h="200">
    <smartcomponent title="SampleMissingPopup Top" x="0" y="0" w="600" h="60"/>
    <smartcomponent title="SampleMissingPopup Bottom" x="0" y="140" w="600" h="60">
      <button monostable="1" title="SampleMissingPopup Ok Button" bg-color="0xFF404040" x="500" y="10" w="80" h="40"/>
    </smartcomponent>
  </sample-missing-popup></components></rootnode>)";
}

} // namespace Norvak::test
