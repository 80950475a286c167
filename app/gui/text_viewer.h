// The text viewer of the start and licence texts: the system's web browser control laid over
// a dialog's text control and loaded with the text as a page; where there is no browser
// control, or it does not take the page, the text goes as plain text into the dialog's own
// control.
#pragma once
#include <windows.h>

#include <cstddef>

struct IWebBrowser2;

namespace kiv {

class BrowserSite;

struct TextViewer {
  HINSTANCE instance;
  HWND window;  // of class "KivHtmlClassName", or null
  BrowserSite* site;
  IWebBrowser2* browser;
  const char* text;  // the caller's, while the window is created
  bool ole_started;
  bool page_loaded;
};

// A viewer with nothing shown yet, and its destruction (which ends OLE if the viewer
// started it).
TextViewer* create_viewer();
void destroy_viewer(TextViewer* viewer);

// Shows text over control (a dialog's child); the caller keeps the text alive for the call.
void show_text(TextViewer* viewer, HINSTANCE instance, HWND control, const char* text);
void destroy_viewer_window(TextViewer* viewer);

// Writes text as a page into the viewer's browser and sets page_loaded by the result.
void write_page(TextViewer* viewer, const char* text);

// The page for text as the browser gets it: a moveable block (GlobalFree) holding the UTF-8
// byte order mark and the page in UTF-8, or the ANSI page when that conversion fails or the
// system predates UTF-8 pages. length receives the page's length in bytes. Null when there
// is no memory.
HGLOBAL make_page_block(const char* text, size_t* length);

}  // namespace kiv
