/*
 * Gives a window's client accessible object a chosen name and, if wanted, a role, and leaves
 * everything else to the system's standard object. AnswerGetObject answers WM_GETOBJECT for the
 * client area. It wraps a newly created standard IAccessible in a TNamedAccessible, which
 * overrides only get_accName and get_accRole for the object itself and forwards every other call.
 * SetAccessibleName subclasses an existing control so that its WM_GETOBJECT goes through
 * AnswerGetObject. The name lives in one heap string reached both as subclass data and as a window
 * property, and the subclass procedure frees it when the window is destroyed.
 */
#include "widgets/UAccessible.h"

#include <commctrl.h>
#include <oleacc.h>

namespace widgets {

namespace {

// VT_I4 with CHILDID_SELF means the object itself rather than one of its children; only then do
// the overrides apply.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The interface ids from the declarations: the toolchain's oleacc import library names IID_IAccessible too,
// as an import of the DLL's data, and a program linked against it first would pass a wrong id.
const IID& kIAccessible = __uuidof(IAccessible);

// The standard object of a window with our name and role in front of it; everything else is the
// standard object's.
class TNamedAccessible final : public IAccessible {
 public:
  // Takes over the caller's reference to standard without adding one, and the destructor releases
  // it. The count starts at 1 for the creator.
  TNamedAccessible(IAccessible* standard, std::wstring name, long role)
      : FStandard(standard), FName(std::move(name)), FRole(role) {}
  TNamedAccessible(const TNamedAccessible&) = delete;
  TNamedAccessible& operator=(const TNamedAccessible&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // The same pointer answers all three ids, since IAccessible derives from IDispatch, which
    // derives from IUnknown.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == kIAccessible) {
      *object = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FRefs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&FRefs);
    // The object deletes itself when its last reference goes. Its destructor is private, so this
    // is the only way it ends.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return FStandard->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return FStandard->GetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return FStandard->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* error, UINT* argError) override {
    return FStandard->Invoke(id, riid, lcid, flags, params, result, error, argError);
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // Children, and the object itself when no name was given, get the standard object's answer.
    if (!IsSelf(child) || FName.empty()) return FStandard->get_accName(child, name);
    if (!name) return E_POINTER;
    *name = SysAllocString(FName.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    // A role of 0 keeps the standard role.
    if (!IsSelf(child) || FRole == 0) return FStandard->get_accRole(child, role);
    if (!role) return E_POINTER;
    VariantInit(role);
    role->vt = VT_I4;
    role->lVal = FRole;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return FStandard->get_accParent(parent); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return FStandard->get_accChildCount(count); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return FStandard->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return FStandard->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return FStandard->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return FStandard->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return FStandard->get_accHelp(child, help); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return FStandard->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return FStandard->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return FStandard->get_accFocus(child); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override { return FStandard->get_accSelection(children); }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return FStandard->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return FStandard->accSelect(flags, child); }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    return FStandard->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return FStandard->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return FStandard->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return FStandard->accDoDefaultAction(child); }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return FStandard->put_accName(child, name); }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return FStandard->put_accValue(child, value);
  }

 private:
  ~TNamedAccessible() { FStandard->Release(); }

  IAccessible* FStandard;
  std::wstring FName;
  long FRole;
  LONG FRefs = 1;
};

constexpr UINT_PTR kNameSubclassId = 0x534D5341;  // "SMSA"
constexpr wchar_t kNameProperty[] = L"SmsW.AccessibleName";  // the name a control was given, to rename it

LRESULT CALLBACK NamedControlProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data) {
  // data is the string made by SetAccessibleName, the same pointer stored under kNameProperty, so
  // a later rename through the property is seen here.
  auto* name = reinterpret_cast<std::wstring*>(data);
  if (msg == WM_GETOBJECT) {
    LRESULT result = 0;
    try {
      // Role 0 is passed, so only the name differs from the standard object.
      if (AnswerGetObject(wnd, wParam, lParam, *name, 0, result)) return result;
    } catch (...) {
      // No exception leaves the window procedure: the default answer below serves instead.
    }
  } else if (msg == WM_NCDESTROY) {
    // WM_NCDESTROY is the last message a window gets, so the subclass, the property and the string
    // are removed together here. DefSubclassProc below still gives the message its default
    // handling.
    RemoveWindowSubclass(wnd, &NamedControlProc, id);
    RemovePropW(wnd, kNameProperty);
    delete name;
  }
  return DefSubclassProc(wnd, msg, wParam, lParam);
}

}  // namespace

bool AnswerGetObject(HWND wnd, WPARAM wParam, LPARAM lParam, const std::wstring& name, long role, LRESULT& result) {
  // Only requests for the client object are answered. Comparing the low 32 bits matches
  // OBJID_CLIENT whether lParam arrives sign-extended or not.
  if (static_cast<DWORD>(lParam) != static_cast<DWORD>(OBJID_CLIENT)) return false;
  IAccessible* standard = nullptr;
  if (FAILED(CreateStdAccessibleObject(wnd, OBJID_CLIENT, kIAccessible, reinterpret_cast<void**>(&standard))) ||
      !standard)
    return false;
  auto* named = new TNamedAccessible(standard, name, role);  // takes the reference to standard
  result = LresultFromObject(kIAccessible, wParam, named);
  named->Release();  // LresultFromObject holds its own reference when it succeeded
  // A positive value is what the window procedure returns for WM_GETOBJECT. Zero or a negative
  // error makes the caller fall back to default handling.
  return result > 0;
}

bool SetAccessibleName(HWND control, const std::wstring& name) {
  if (!control) return false;
  // The property marks a control that is already subclassed. Changing the shared string renames
  // the control without a second subclass.
  if (auto* named = static_cast<std::wstring*>(GetPropW(control, kNameProperty))) {
    *named = name;  // named before: the new name replaces the old one
    return true;
  }
  auto* data = new std::wstring(name);
  // If subclassing fails, the string is freed here, since no WM_NCDESTROY handler would ever free
  // it.
  if (!SetWindowSubclass(control, &NamedControlProc, kNameSubclassId, reinterpret_cast<DWORD_PTR>(data))) {
    delete data;
    return false;
  }
  // The property is set only after the subclass is in place, so a control that has the property
  // also has NamedControlProc owning the string.
  SetPropW(control, kNameProperty, data);
  return true;
}

}  // namespace widgets
