// Accepts text dragged from another program onto one window (copy or link) and hands it to OnDrop.
// Needs OLE initialised on the window's thread (OleInitialize).
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>

namespace widgets {

class TDropTextTarget : public IDropTarget {
 public:
  // Registers the target for the window; Revoke (or destruction) undoes it.
  bool Register(HWND target);
  void Revoke();
  TDropTextTarget() = default;
  virtual ~TDropTextTarget();
  TDropTextTarget(const TDropTextTarget&) = delete;
  TDropTextTarget& operator=(const TDropTextTarget&) = delete;

  // The dropped text, in the program's 8-bit code page.
  std::function<void(const std::string& text)> OnDrop;

  // The text of a data object (Unicode text preferred), or false when it carries none.
  static bool TextOf(IDataObject* data, std::string& text);

  // IUnknown: the object lives as long as its owner; the count only keeps OLE's bookkeeping honest.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --FRefs; }
  // IDropTarget
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;

 private:
  static DWORD Choose(DWORD allowed);
  HWND FTarget = nullptr;
  bool FAcceptable = false;
  ULONG FRefs = 1;
};

}  // namespace widgets
