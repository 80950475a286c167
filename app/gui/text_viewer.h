// The text viewer of the start and licence texts: the system's web browser control laid over
// a dialog's text control and loaded with the text as a page; where there is no browser
// control, or it does not take the page, the text goes as plain text into the dialog's own
// control.
#pragma once
#include <windows.h>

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

}  // namespace kiv
