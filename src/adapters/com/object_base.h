// The base of every COM object this module creates: the non-delegating unknown, the
// object's reference count and its controlling unknown, after the pattern of aggregatable
// COM objects.
//
// How to derive a class Foo serving interface IFoo:
//   class Foo : public CZRUnknown, public CZRForwardingInterface<Foo, IFoo> {
//    public:
//     // IFoo's QueryInterface/AddRef/Release already go to the controlling unknown.
//     HRESULT ZR_COMCALL NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
//       if (!ppv) return E_POINTER;
//       if (IsEqualGUID(riid, IID_IFoo)) {
//         IFoo* iface = this;
//         *ppv = iface;
//         iface->AddRef();  // on the controlling unknown, as the caller will release it
//         return S_OK;
//       }
//       return CZRUnknown::NonDelegatingQueryInterface(riid, ppv);  // IUnknown, or null
//     }
//     ~Foo() override;  // release what Foo owns; the base lowers the object count
//   };
// The creation function (see com/class_table.h) allocates with new (std::nothrow), passes the
// outer unknown to the base and returns the object with its one reference; the class factory
// then calls FinishConstruction, NonDelegatingQueryInterface and NonDelegatingRelease.
//
// The non-delegating unknown is a genuine IUnknown (its three slots run the NonDelegating
// methods), rather than a look-alike cast to one, so that calls through it are well-defined
// C++ and pass the sanitizers' dynamic-type checks.
#pragma once
#include <cstdint>

#include "platform/atomic_counter.h"
#include "platform/com_types.h"

// The object's own IUnknown behaviour, reached by an aggregator (or by anyone when the object
// stands alone) through the pointer that NonDelegatingQueryInterface(IID_IUnknown) hands out:
// its QueryInterface, AddRef and Release slots run NonDelegatingQueryInterface,
// NonDelegatingAddRef and NonDelegatingRelease.
struct INondelegatingUnknown : public IUnknown {
  virtual HRESULT ZR_COMCALL NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG ZR_COMCALL NonDelegatingAddRef() = 0;
  virtual ULONG ZR_COMCALL NonDelegatingRelease() = 0;

  HRESULT ZR_COMCALL QueryInterface(REFIID riid, void** ppv) final {
    return NonDelegatingQueryInterface(riid, ppv);
  }
  ULONG ZR_COMCALL AddRef() final { return NonDelegatingAddRef(); }
  ULONG ZR_COMCALL Release() final { return NonDelegatingRelease(); }
};

class CZRUnknown : public INondelegatingUnknown {
 public:
  // One reference; `outer` is the aggregator's IUnknown, or null for a stand-alone object
  // (its controlling unknown is then its own non-delegating unknown). Raises the module's
  // object count.
  explicit CZRUnknown(IUnknown* outer);
  CZRUnknown(const CZRUnknown&) = delete;
  CZRUnknown& operator=(const CZRUnknown&) = delete;

  // IID_IUnknown: *ppv = the non-delegating unknown, one more reference, S_OK. Any other
  // interface: *ppv = null, E_NOINTERFACE. Null ppv: E_POINTER, nothing changes.
  HRESULT ZR_COMCALL NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Returns the new count.
  ULONG ZR_COMCALL NonDelegatingAddRef() override;
  // Returns the new count; the release that reaches 0 calls PrepareForDestruction and
  // deletes the object.
  ULONG ZR_COMCALL NonDelegatingRelease() override;

  // Lowers the module's object count.
  virtual ~CZRUnknown();
  // Called once by the class factory right after creation; a failure destroys the object.
  virtual HRESULT FinishConstruction();
  // Called on the final release before deletion: the count is held at 1 for the teardown,
  // so that a destructor handing out and dropping a temporary reference cannot re-enter it.
  virtual void PrepareForDestruction();

  // The unknown that the IUnknown slots of the object's public interfaces call.
  IUnknown* ControllingUnknown() const { return outer; }
  // The non-delegating unknown as the IUnknown pointer a client holds.
  IUnknown* NondelegatingUnknown() {
    return static_cast<IUnknown*>(static_cast<INondelegatingUnknown*>(this));
  }

 private:
  AtomicCounter refCount;
  IUnknown* const outer;
};

// The base of a public interface of a CZRUnknown-derived class `Derived`: the interface's
// IUnknown slots forward to Derived's controlling unknown (the aggregator, or the object's
// own non-delegating unknown).
template <class Derived, class Interface>
class CZRForwardingInterface : public Interface {
 public:
  HRESULT ZR_COMCALL QueryInterface(REFIID riid, void** ppv) final {
    return static_cast<Derived*>(this)->ControllingUnknown()->QueryInterface(riid, ppv);
  }
  ULONG ZR_COMCALL AddRef() final {
    return static_cast<Derived*>(this)->ControllingUnknown()->AddRef();
  }
  ULONG ZR_COMCALL Release() final {
    return static_cast<Derived*>(this)->ControllingUnknown()->Release();
  }
};
