// The text viewer (see text_viewer.h): its window class, the browser's creation inside it,
// the page written as UTF-8 through a stream, and the plain-text fallback. The text
// conversions themselves are in app/html_text.cpp.
#include "app/gui/text_viewer.h"

#include <ole2.h>
#include <commctrl.h>
#include <exdisp.h>
#include <oleauto.h>

#include <cstring>

#include "app/gui/browser_site.h"
#include "app/gui/module_frontend.h"
#include "app/html_text.h"
#include "platform/containers.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace kiv {

namespace {

constexpr char kViewerClass[] = "KivHtmlClassName";
constexpr DWORD kDocumentWaitMs = 10000;
constexpr DWORD kIdleSliceMs = 10;
constexpr WORD kFirstUtf8Build = 1998;  // Windows 95 builds below this have no UTF-8 pages

// The HTML document class (mshtml) that the browser control renders with.
constexpr CLSID kHtmlDocumentClass = {
    0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

// A browser control without its HTML engine (Wine without one) accepts the navigation but
// never produces a document; asking for the engine first saves the ten-second wait.
bool html_engine_present() {
  IClassFactory* factory = nullptr;
  if (FAILED(CoGetClassObject(kHtmlDocumentClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory))) ||
      !factory)
    return false;
  factory->Release();
  return true;
}

LRESULT CALLBACK viewer_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

void register_viewer_class(HINSTANCE instance) {
  WNDCLASSEXA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  // The class is registered again on every show_text call; the brush value follows the
  // system-colour convention of index plus one.
  wc.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  wc.lpfnWndProc = viewer_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = kViewerClass;
  RegisterClassExA(&wc);  // fails harmlessly when the class exists
}

bool is_windows_95() {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  // On the 9x platform the high word of dwBuildNumber holds the version, so only the low word is
  // compared with the build limit; NT systems never count as Windows 95.
  return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS &&
         LOWORD(info.dwBuildNumber) < kFirstUtf8Build;
}

// A new moveable block holding the byte order mark and the ANSI page as UTF-8, sized for
// exactly that; null when a conversion fails.
HGLOBAL page_as_utf8(const char* page, size_t* length) {
  // A length of -1 makes both conversions count the terminating zero, so wide_count and utf8_count
  // include it.
  int wide_count = MultiByteToWideChar(CP_ACP, 0, page, -1, nullptr, 0);
  if (wide_count <= 0) return nullptr;
  auto* wide = static_cast<WCHAR*>(mem_alloc(static_cast<size_t>(wide_count) * sizeof(WCHAR)));
  if (!wide) return nullptr;
  HGLOBAL block = nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, page, -1, wide, wide_count) == wide_count) {
    int utf8_count = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // Three bytes more hold the byte order mark ahead of the text; for the page "ab", utf8_count
    // is 3, the block 6 bytes and the reported length 5, the zero excluded.
    if (utf8_count > 0) block = GlobalAlloc(GHND, static_cast<SIZE_T>(utf8_count) + 3);
    if (block) {
      auto* out = static_cast<char*>(GlobalLock(block));
      int written = out ? WideCharToMultiByte(CP_UTF8, 0, wide, -1, out + 3, utf8_count, nullptr,
                                              nullptr)
                        : 0;
      // Any short conversion frees the block and returns null, so the caller keeps its ANSI page.
      if (written == utf8_count) {
        out[0] = static_cast<char>(0xEF);
        out[1] = static_cast<char>(0xBB);
        out[2] = static_cast<char>(0xBF);
        *length = static_cast<size_t>(utf8_count) - 1 + 3;
        GlobalUnlock(block);
      } else {
        if (out) GlobalUnlock(block);
        GlobalFree(block);
        block = nullptr;
      }
    }
  }
  mem_free(wide);
  return block;
}

// Waits (up to 10 s, the dialog kept alive) for the browser's document and loads the
// stream into it.
bool load_page(IWebBrowser2* browser, IStream* stream) {
  DWORD start = GetTickCount();
  IDispatch* document = nullptr;
  for (;;) {
    document = nullptr;
    HRESULT hr = browser->get_Document(&document);
    if (SUCCEEDED(hr) && document) break;
    document = nullptr;
    // DWORD subtraction stays correct across a tick-count wrap, so the wait never ends early or
    // runs forever on that account.
    if (GetTickCount() - start > kDocumentWaitMs) break;
    MSG msg;
    // When the queue is empty the loop sleeps at most 10 ms or until input arrives, instead of
    // spinning.
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
      handle_one_pending_message();
    else
      MsgWaitForMultipleObjects(0, nullptr, FALSE, kIdleSliceMs, QS_ALLINPUT);
  }
  if (!document) return false;
  bool loaded = false;
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))) &&
      persist) {
    // IPersistStreamInit needs InitNew before Load; loaded is true only when both succeed.
    if (SUCCEEDED(persist->InitNew())) loaded = SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

void create_browser(TextViewer* viewer, HWND window) {
  int nt = is_nt();
  // Values 1 to 4 from is_nt leave the viewer without a browser, so page_loaded stays false and
  // show_text falls back to plain text.
  if (nt != 0 && nt < 5) return;
  viewer->window = window;
  if (!html_engine_present()) return;
  viewer->site = BrowserSite::create(window);
  // Only whether a class object can be had is asked: the factory is released at once and no
  // document is made.
  if (!viewer->site || !viewer->site->create_control()) return;
  IWebBrowser2* browser = nullptr;
  if (SUCCEEDED(viewer->site->control()->QueryInterface(IID_IWebBrowser2,
                                                        reinterpret_cast<void**>(&browser))) &&
      browser) {
    viewer->browser = browser;
    // The browser is set offline before any navigation.
    browser->put_Offline(VARIANT_TRUE);
  }
  // This runs during WM_CREATE, inside show_text's CreateWindowExA, while viewer->text still
  // points at the caller's text.
  write_page(viewer, viewer->text);
}

void destroy_browser(TextViewer* viewer) {
  if (viewer->browser) {
    viewer->browser->Release();
    viewer->browser = nullptr;
  }
  if (viewer->site) {
    viewer->site->close_control();
    viewer->site->Release();
    viewer->site = nullptr;
  }
}

LRESULT CALLBACK viewer_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages before WM_NCCREATE arrive with no user data, so viewer is null for them and each case
  // checks it.
  auto* viewer = reinterpret_cast<TextViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      // lpCreateParams is the viewer that show_text passes as the last argument of
      // CreateWindowExA.
      viewer = static_cast<TextViewer*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(viewer));
      if (viewer) viewer->window = window;
      break;
    case WM_CREATE:
      if (viewer) create_browser(viewer, window);
      break;
    case WM_SIZE:
      // The browser site follows the viewer window's client size.
      if (viewer && viewer->site) viewer->site->set_position(LOWORD(lparam), HIWORD(lparam));
      break;
    case WM_DESTROY:
      if (viewer) {
        destroy_browser(viewer);
        // The field is cleared only if it still names this window, so a newer window's handle is
        // kept.
        if (viewer->window == window) viewer->window = nullptr;
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      }
      break;
  }
  // Every message also reaches DefWindowProcA, which gives WM_NCCREATE the result that lets
  // creation go on.
  return DefWindowProcA(window, message, wparam, lparam);
}

void show_plain_text(HWND control, const char* text) {
  // The copy is sized by html_buffer_size so plain_to_html can grow plain text into HTML in place;
  // both kinds of input then leave as html_to_plain's output.
  size_t size = html_buffer_size(std::strlen(text));
  auto* copy = static_cast<char*>(mem_alloc(size));
  if (!copy) memory_error();
  copy_bounded(copy, text, size);
  if (!is_html(copy)) plain_to_html(copy, size);
  char* plain = html_to_plain(copy);
  mem_free(copy);
  if (!plain) memory_error();
  SetWindowTextA(control, plain);
  mem_free(plain);
}

}  // namespace

// Zero-filled, so every pointer starts null and both flags false; destroy_viewer accepts such a
// viewer before any show_text.
TextViewer* create_viewer() { return static_cast<TextViewer*>(mem_alloc_zero(sizeof(TextViewer))); }

void destroy_viewer(TextViewer* viewer) {
  if (!viewer) return;
  if (viewer->window && IsWindow(viewer->window)) DestroyWindow(viewer->window);
  // OleUninitialize is called only when this viewer's own OleInitialize succeeded, pairing the
  // two.
  if (viewer->ole_started) OleUninitialize();
  mem_free(viewer);
}

void destroy_viewer_window(TextViewer* viewer) {
  // Only the window goes; the viewer stays usable, and WM_DESTROY clears its window field.
  if (viewer && viewer->window) DestroyWindow(viewer->window);
}

HGLOBAL make_page_block(const char* text, size_t* length) {
  size_t capacity = html_buffer_size(std::strlen(text));
  HGLOBAL block = GlobalAlloc(GHND, capacity);
  if (!block) return nullptr;
  auto* page = static_cast<char*>(GlobalLock(block));
  bool utf8 = !is_windows_95();
  // charset receives from build_page an index into page, or stays -1 when there is nothing to
  // mark.
  long charset = -1;
  if (!page || !build_page(text, utf8, page, capacity, &charset)) {
    if (page) GlobalUnlock(block);
    GlobalFree(block);
    return nullptr;
  }
  *length = std::strlen(page);
  // On the UTF-8 route the ANSI block is freed once the converted block exists.
  if (utf8) {
    size_t utf8_length = 0;
    HGLOBAL converted = page_as_utf8(page, &utf8_length);
    if (converted) {
      GlobalUnlock(block);
      GlobalFree(block);
      *length = utf8_length;
      return converted;
    }
    // The page stays in the ANSI code page and no longer claims to be UTF-8.
    if (charset >= 0) page[charset] = '_';
  }
  GlobalUnlock(block);
  return block;
}

void write_page(TextViewer* viewer, const char* text) {
  // Cleared first, so every early return reports the page as not loaded.
  viewer->page_loaded = false;
  if (!viewer->browser || !text) return;
  VARIANT empty;
  VariantInit(&empty);
  BSTR blank = SysAllocString(L"about:blank");
  if (!blank) return;
  // Navigating to a blank page gives the browser the document that load_page waits for.
  viewer->browser->Navigate(blank, &empty, &empty, &empty, &empty);
  SysFreeString(blank);

  size_t length = 0;
  HGLOBAL block = make_page_block(text, &length);
  if (!block) return;
  IStream* stream = nullptr;
  // With TRUE the stream takes ownership of the block and frees it on its last release; only on
  // failure is it freed here.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
    GlobalFree(block);
    return;
  }
  // The stream ends with the page, not with the block's zero fill.
  ULARGE_INTEGER size;
  // The block is zero-filled past the page, since GHND zeroes it and html_buffer_size may exceed
  // the page length.
  size.QuadPart = length;
  stream->SetSize(size);
  viewer->page_loaded = load_page(viewer->browser, stream);
  stream->Release();
}

void show_text(TextViewer* viewer, HINSTANCE instance, HWND control, const char* text) {
  if (!viewer || !control || !text) return;
  if (!viewer->ole_started) {
    // OLE is started once per viewer and remembered, so destroy_viewer can balance it.
    viewer->ole_started = SUCCEEDED(OleInitialize(nullptr));
    InitCommonControls();
  }
  viewer->page_loaded = false;
  // The control is hidden while the viewer window takes its place, and shown again only on
  // fallback.
  ShowWindow(control, SW_HIDE);
  register_viewer_class(instance);
  viewer->instance = instance;
  viewer->text = text;

  HWND parent = GetParent(control);
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  if (viewer->window) DestroyWindow(viewer->window);
  // The viewer sits one pixel inside the control on each side horizontally.
  HWND window = CreateWindowExA(0, kViewerClass, "", WS_CHILD, r.left + 1, r.top,
                                r.right - r.left - 2, r.bottom - r.top, parent, nullptr, instance,
                                viewer);
  if (window) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
  // The text is only borrowed for creation, so the pointer is dropped before returning.
  viewer->text = nullptr;
  // page_loaded was set by write_page during WM_CREATE.
  if (viewer->page_loaded) return;

  // Destroying the window runs WM_DESTROY, which releases the browser and clears viewer->window.
  if (viewer->window) DestroyWindow(viewer->window);
  ShowWindow(control, SW_SHOW);
  show_plain_text(control, text);
}

}  // namespace kiv
