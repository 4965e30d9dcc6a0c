// Sole owner of one DNS-SD operation; releasing or replacing it ends the operation.
#pragma once

#include "DnsSdApi.h"

class ServiceRefHolder {
public:
    ServiceRefHolder() = default;
    // Takes over ref, which api deallocates later, so api must outlive this holder while a ref is
    // held.
    ServiceRefHolder(DnsSdApi* api, DNSServiceRef ref) : api_(api), ref_(ref) {}
    ~ServiceRefHolder() { Reset(); }
    // The moved-from holder keeps its api_ but no ref, so its destructor deallocates nothing.
    ServiceRefHolder(ServiceRefHolder&& other) noexcept : api_(other.api_), ref_(other.ref_) { other.ref_ = nullptr; }
    ServiceRefHolder& operator=(ServiceRefHolder&& other) noexcept {
        if (this != &other) {
            // Ends the operation held here before taking the other's; the self-check keeps
            // self-assignment from deallocating the ref it would then keep.
            Reset();
            api_ = other.api_;
            ref_ = other.ref_;
            other.ref_ = nullptr;
        }
        return *this;
    }
    ServiceRefHolder(const ServiceRefHolder&) = delete;
    ServiceRefHolder& operator=(const ServiceRefHolder&) = delete;

    DNSServiceRef Get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    void Reset() {
        if (ref_ && api_) api_->RefDeallocate(ref_);
        ref_ = nullptr;
    }

private:
    DnsSdApi* api_ = nullptr;
    DNSServiceRef ref_ = nullptr;
};
