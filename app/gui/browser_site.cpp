// The browser control's container site (see browser_site.h). Only what in-place activation
// of the control needs does anything; the rest answers as a container without menus,
// borders, undo or ambient properties.
#include "app/gui/browser_site.h"

#include <new>

#include "platform/memory.h"

namespace kiv {

namespace {

constexpr wchar_t kBrowserProgId[] = L"Shell.Explorer";

}  // namespace

// The site lives in mem_alloc memory built with placement new, so Release must end it the same
// way. It starts with the caller's single reference (references_ is 1), and null means the
// allocation failed.
BrowserSite* BrowserSite::create(HWND host) {
  void* block = mem_alloc(sizeof(BrowserSite));
  return block ? new (block) BrowserSite(host) : nullptr;
}

// Every verb activates the control in host_ with position_ as its rectangle. A set_position made
// before create_control only records the rectangle, because control_ is still null then, and the
// verbs here use it.
void BrowserSite::do_verb(IOleObject* object, LONG verb) {
  object->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(this), 0, host_, &position_);
}

// The order matters. The control gets its client site and a fresh state (InitNew) before any verb,
// then in-place activation, showing and UI activation follow. Once the control exists the result
// is true, even when a later QueryInterface fails.
bool BrowserSite::create_control() {
  CLSID clsid;
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(kBrowserProgId), &clsid))) return false;
  IUnknown* control = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                              IID_IUnknown, reinterpret_cast<void**>(&control))) ||
      !control)
    return false;
  // control_ keeps the single reference from CoCreateInstance; close_control is what releases it.
  control_ = control;

  IOleObject* object = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))) &&
      object) {
    // The client site has to be set before the verbs, because activation calls back into this site
    // through GetWindow and GetWindowContext.
    object->SetClientSite(static_cast<IOleClientSite*>(this));
    object->Release();
    IPersistStreamInit* persist = nullptr;
    if (SUCCEEDED(control_->QueryInterface(IID_IPersistStreamInit,
                                           reinterpret_cast<void**>(&persist))) &&
        persist) {
      persist->InitNew();
      persist->Release();
    }
  }

  object = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))) &&
      object) {
    do_verb(object, OLEIVERB_INPLACEACTIVATE);
    do_verb(object, OLEIVERB_SHOW);
    object->Release();
  }
  object = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))) &&
      object) {
    do_verb(object, OLEIVERB_UIACTIVATE);
    object->Release();
  }
  return true;
}

// Both the object and the clip rectangle are the whole area. For example, set_position(640, 480)
// passes {0, 0, 640, 480} twice.
void BrowserSite::set_position(int width, int height) {
  position_ = {0, 0, width, height};
  if (!control_) return;
  IOleInPlaceObject* in_place = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place))) &&
      in_place) {
    in_place->SetObjectRects(&position_, &position_);
    in_place->Release();
  }
}

// Closes without saving and unhooks the site before the in-place deactivation, then drops the
// reference from create_control.
void BrowserSite::close_control() {
  if (!control_) return;
  IOleObject* object = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))) &&
      object) {
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
  }
  IOleInPlaceObject* in_place = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place))) &&
      in_place) {
    in_place->UIDeactivate();
    in_place->InPlaceDeactivate();
    in_place->Release();
  }
  // control_ is cleared before the final Release, so a call back into close_control or
  // set_position while the control tears down finds no control and returns.
  IUnknown* control = control_;
  control_ = nullptr;
  control->Release();
}

// --- IUnknown ---

STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** out) {
  // Every interface handed out is this one object cast to the matching base, so all of them share
  // references_. IUnknown maps to the IOleClientSite base, so identity checks always get the same
  // pointer.
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
    *out = static_cast<IOleClientSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceSite))
    *out = static_cast<IOleInPlaceSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceFrame))
    *out = static_cast<IOleInPlaceFrame*>(this);
  else if (IsEqualIID(iid, IID_IDispatch))
    *out = static_cast<IDispatch*>(this);
  else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return ++references_; }

STDMETHODIMP_(ULONG) BrowserSite::Release() {
  // The count is read into left before any destruction, so the return value never touches freed
  // memory.
  ULONG left = --references_;
  // While close_control runs, the control's own AddRef and Release calls can bring the count back
  // to zero. destroying_ keeps that second zero from destroying the object twice.
  if (left == 0 && !destroying_) {
    // The control may take and drop references to the site while it closes.
    destroying_ = true;
    close_control();
    this->~BrowserSite();
    mem_free(this);
  }
  return left;
}

// --- IOleClientSite ---

STDMETHODIMP BrowserSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetMoniker(DWORD, DWORD, IMoniker** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP BrowserSite::GetContainer(IOleContainer** out) {
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP BrowserSite::ShowObject() { return S_OK; }
STDMETHODIMP BrowserSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// --- IOleWindow ---

STDMETHODIMP BrowserSite::GetWindow(HWND* out) {
  // The host is reported only while it is still a window. Otherwise the result is S_FALSE with a
  // null handle.
  if (!out) return E_POINTER;
  if (IsWindow(host_)) {
    *out = host_;
    return S_OK;
  }
  *out = nullptr;
  return S_FALSE;
}
STDMETHODIMP BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// --- IOleInPlaceSite ---

STDMETHODIMP BrowserSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnUIActivate() { return S_OK; }

// The site serves as its own frame, and there is no separate document window. Position and clip
// are the host's current client area rather than position_, and the frame declares no
// accelerators.
STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           LPRECT position, LPRECT clip,
                                           LPOLEINPLACEFRAMEINFO info) {
  if (frame) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The caller receives an interface pointer that it will release, so the reference is added
    // here.
    AddRef();
  }
  if (document) *document = nullptr;
  RECT client = {0, 0, 0, 0};
  GetClientRect(host_, &client);
  if (position) *position = client;
  if (clip) *clip = client;
  if (info) {
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    info->hwndFrame = host_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

STDMETHODIMP BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnPosRectChange(LPCRECT) { return S_OK; }

// --- IOleInPlaceUIWindow and IOleInPlaceFrame ---

STDMETHODIMP BrowserSite::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

// --- IDispatch: no ambient properties, so the control uses its defaults ---

STDMETHODIMP BrowserSite::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return E_NOTIMPL;
}
STDMETHODIMP BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
// Every name is unknown. Only the first id slot is written, and only when the caller passed at
// least one name.
STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  if (count > 0 && ids) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
STDMETHODIMP BrowserSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                 UINT*) {
  // The same answer is given for every id, including each ambient property the control asks about.
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace kiv
