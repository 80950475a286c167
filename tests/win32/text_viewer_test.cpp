// The text viewer on the real Win32 API: the browser path is tried and, where the system
// has no working browser control (Wine without its HTML engine), the text lands as plain
// text in the dialog's own control; a browser that did take the page hides that control.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/gui/browser_site.h"
#include "app/gui/text_viewer.h"

namespace kiv {
namespace {

class ViewerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = GetModuleHandleA(nullptr);
    parent_ = CreateWindowExA(0, "STATIC", "viewer test", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400,
                              nullptr, nullptr, instance_, nullptr);
    ASSERT_NE(parent_, nullptr);
    control_ = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 10, 400,
                               300, parent_, nullptr, instance_, nullptr);
    ASSERT_NE(control_, nullptr);
    viewer_ = create_viewer();
    ASSERT_NE(viewer_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    destroy_viewer(viewer_);
  }

  std::string control_text() {
    char text[4096];
    GetWindowTextA(control_, text, sizeof text);
    return text;
  }

  // Where the browser took the page the control stays hidden and the viewer window is up;
  // otherwise the control shows the plain text.
  void expect_shown(const char* text, const char* plain) {
    show_text(viewer_, instance_, control_, text);
    if (viewer_->page_loaded) {
      EXPECT_FALSE(GetWindowLongA(control_, GWL_STYLE) & WS_VISIBLE);
      EXPECT_NE(viewer_->window, nullptr);
      return;
    }
    EXPECT_TRUE(GetWindowLongA(control_, GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(viewer_->window, nullptr);
    EXPECT_EQ(control_text(), plain);
  }

  HINSTANCE instance_ = nullptr;
  HWND parent_ = nullptr;
  HWND control_ = nullptr;
  TextViewer* viewer_ = nullptr;
};

TEST_F(ViewerWindow, PlainAndHtmlTexts) {
  DWORD start = GetTickCount();
  expect_shown("First line\r\nsame paragraph\r\n\r\nSecond   paragraph",
               "First line same paragraph\r\nSecond paragraph");
  // Entities are dropped, not translated, in the plain text.
  expect_shown("<p>Licence&nbsp;terms</p><p><b>Read</b> them</p>",
               "Licenceterms\r\n\r\nRead them\r\n\r\n");
  expect_shown("first<br>second", "first\r\nsecond");
  EXPECT_TRUE(viewer_->ole_started);
  std::printf("three texts shown in %lu ms, browser %s\n", GetTickCount() - start,
              viewer_->page_loaded ? "used" : "not available");
}

TEST_F(ViewerWindow, DestroyingTheViewerWindowLeavesTheControl) {
  show_text(viewer_, instance_, control_, "text");
  destroy_viewer_window(viewer_);
  EXPECT_EQ(viewer_->window, nullptr);
  destroy_viewer_window(viewer_);  // nothing left to destroy
  show_text(viewer_, instance_, control_, nullptr);
  show_text(nullptr, instance_, control_, "text");
}

std::string block_text(HGLOBAL block, size_t length) {
  const char* p = static_cast<const char*>(GlobalLock(block));
  std::string text(p, length);
  GlobalUnlock(block);
  return text;
}

TEST(PageBlock, Utf8WithByteOrderMarkAndCharset) {
  // "caf\xE9" in the ANSI code page, whatever it is, comes back as the same text.
  const char text[] = "caf\xE9  au lait";
  size_t length = 0;
  HGLOBAL block = make_page_block(text, &length);
  ASSERT_NE(block, nullptr);
  std::string page = block_text(block, length);
  EXPECT_EQ(GlobalSize(block) >= length + 1, true);
  GlobalFree(block);
  ASSERT_GE(page.size(), 3u);
  EXPECT_EQ(page.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(page.find("charset=utf-8"), std::string::npos);
  EXPECT_NE(page.find("&nbsp;au lait</html>"), std::string::npos);

  wchar_t wide[16];
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, "caf\xE9", -1, wide, 16), 0);
  char word[16];
  ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, wide, -1, word, sizeof word, nullptr, nullptr), 0);
  EXPECT_NE(page.find(std::string(word) + " &nbsp;au"), std::string::npos);
}

TEST(PageBlock, LongTextsOfEveryKindFit) {
  // Byte values that grow most in UTF-8, and blanks that grow most as "&nbsp;".
  std::string text;
  for (int i = 0; i < 3000; i++) text += static_cast<char>(0x80 + i % 0x7F);
  text += std::string(3000, ' ');
  size_t length = 0;
  HGLOBAL block = make_page_block(text.c_str(), &length);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(GlobalSize(block), length);
  std::string page = block_text(block, length);
  EXPECT_EQ(page.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(page.substr(page.size() - 7), "</html>");
  GlobalFree(block);
}

// The container site's COM identity and answers, with or without a control behind it.
TEST(BrowserSiteObject, InterfacesAndAnswers) {
  HWND host = CreateWindowExA(0, "STATIC", "", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  BrowserSite* site = BrowserSite::create(host);
  ASSERT_NE(site, nullptr);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(site->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IOleClientSite* client = nullptr;
  ASSERT_EQ(site->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(&client)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(client));
  IOleInPlaceSite* in_place = nullptr;
  ASSERT_EQ(client->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&in_place)), S_OK);
  IOleInPlaceFrame* frame = nullptr;
  ASSERT_EQ(in_place->QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(&frame)), S_OK);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(frame->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(site->QueryInterface(IID_IOleWindow, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(site->QueryInterface(IID_IOleInPlaceUIWindow, &none), E_NOINTERFACE);
  EXPECT_EQ(site->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  HWND window = nullptr;
  EXPECT_EQ(in_place->GetWindow(&window), S_OK);
  EXPECT_EQ(window, host);
  EXPECT_EQ(frame->GetWindow(&window), S_OK);

  IOleInPlaceFrame* context_frame = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position, clip;
  OLEINPLACEFRAMEINFO info;
  ASSERT_EQ(in_place->GetWindowContext(&context_frame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(context_frame, frame);
  EXPECT_EQ(document, nullptr);
  RECT client_rect;
  GetClientRect(host, &client_rect);
  EXPECT_EQ(position.right, client_rect.right);
  EXPECT_EQ(clip.bottom, client_rect.bottom);
  EXPECT_EQ(info.cb, 20u);
  EXPECT_EQ(info.hwndFrame, host);
  EXPECT_FALSE(info.fMDIApp);
  context_frame->Release();

  LPOLESTR name = const_cast<LPOLESTR>(L"AmbientUserMode");
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  EXPECT_EQ(dispatch->Invoke(-5512, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr,
                             nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(client->GetContainer(nullptr), E_NOINTERFACE);
  EXPECT_EQ(client->ShowObject(), S_OK);
  EXPECT_EQ(frame->SetStatusText(L"x"), S_OK);
  EXPECT_EQ(frame->InsertMenus(nullptr, nullptr), E_NOTIMPL);

  // Whatever the system's browser control does, creating, sizing and closing it is clean.
  OleInitialize(nullptr);
  bool created = site->create_control();
  std::printf("browser control %s\n", created ? "created and activated" : "not available");
  if (created) {
    EXPECT_NE(site->control(), nullptr);
    site->set_position(300, 180);
    site->close_control();
  }
  EXPECT_EQ(site->control(), nullptr);
  OleUninitialize();

  // Five references were handed out above (unknown, client, in_place, frame, dispatch) on
  // top of the first; the last release frees the site.
  EXPECT_EQ(dispatch->Release(), 5u);
  frame->Release();
  in_place->Release();
  client->Release();
  unknown->Release();
  DestroyWindow(host);
  EXPECT_EQ(in_place->GetWindow(&window), S_FALSE) << "the host window is gone";
  EXPECT_EQ(site->Release(), 0u);
}

}  // namespace
}  // namespace kiv
