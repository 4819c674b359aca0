/*
 * Bridges OLE drag and drop to a callback for one window. Register hands the object to OLE, and
 * DragEnter decides once per drag whether the data offers text. DragOver reuses that answer,
 * stored in FAcceptable. Drop reads the text through TextOf and passes it to OnDrop. DragLeave and
 * Drop clear FAcceptable for the next drag.
 */
#include "widgets/UDropTextTarget.h"

#include "widgets/UWinControl.h"

namespace widgets {

TDropTextTarget::~TDropTextTarget() { Revoke(); }

bool TDropTextTarget::Register(HWND target) {
  // Revoking first lets Register be called again for another window; FTarget is set only after OLE
  // accepted the registration, so a failed call leaves nothing to revoke.
  Revoke();
  if (FAILED(RegisterDragDrop(target, this))) return false;
  FTarget = target;
  return true;
}

void TDropTextTarget::Revoke() {
  if (FTarget) RevokeDragDrop(FTarget);
  FTarget = nullptr;
}

HRESULT TDropTextTarget::QueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IDropTarget) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

bool TDropTextTarget::TextOf(IDataObject* data, std::string& text) {
  if (!data) return false;
  FORMATETC wide{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  FORMATETC ansi{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (SUCCEEDED(data->GetData(&wide, &medium))) {
    const auto* p = static_cast<const wchar_t*>(GlobalLock(medium.hGlobal));
    if (p) {
      // The length is bounded by the block's size, so text without a terminating zero stops at the
      // end of the block.
      const size_t max = GlobalSize(medium.hGlobal) / sizeof(wchar_t);
      text = FromWide(std::wstring(p, wcsnlen(p, max)));
      GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    // A block that cannot be locked counts as no text, though the medium is still released.
    return p != nullptr;
  }
  if (SUCCEEDED(data->GetData(&ansi, &medium))) {
    const auto* p = static_cast<const char*>(GlobalLock(medium.hGlobal));
    if (p) {
      text.assign(p, strnlen(p, GlobalSize(medium.hGlobal)));
      GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return p != nullptr;
  }
  return false;
}

DWORD TDropTextTarget::Choose(DWORD allowed) {
  // Copy wins over link when the source allows both; a source that allows only move gets no
  // effect.
  if (allowed & DROPEFFECT_COPY) return DROPEFFECT_COPY;
  if (allowed & DROPEFFECT_LINK) return DROPEFFECT_LINK;
  return DROPEFFECT_NONE;
}

HRESULT TDropTextTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  FORMATETC wide{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  FORMATETC ansi{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  FAcceptable = data && (data->QueryGetData(&wide) == S_OK || data->QueryGetData(&ansi) == S_OK);
  *effect = FAcceptable ? Choose(*effect) : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT TDropTextTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  *effect = FAcceptable ? Choose(*effect) : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT TDropTextTarget::DragLeave() {
  FAcceptable = false;
  return S_OK;
}

HRESULT TDropTextTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  std::string text;
  const DWORD allowed = *effect;
  *effect = DROPEFFECT_NONE;
  if (TextOf(data, text)) {
    *effect = Choose(allowed);
    try {
      if (OnDrop) OnDrop(text);
    } catch (...) {
      // A drop handler's failure must not travel back into the dragging program.
    }
  }
  FAcceptable = false;
  return S_OK;
}

}  // namespace widgets
