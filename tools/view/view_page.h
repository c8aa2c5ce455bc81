// The viewer's page, built into the program from tools/view/page/.
#pragma once

extern const char g_viewerHtml[];
extern const char g_viewerJs[];
extern const char g_viewerCss[];
