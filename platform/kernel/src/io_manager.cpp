// The I/O manager: file objects on named devices, and the requests of their
// users turned into IRPs with buffered or direct buffers.
#include "host_impl.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vdk
{

// Shared state of one open file. The handle object, the host's set of files and the completion
// callback of each request in flight all hold it by shared_ptr, so it lives as long as the last of
// them. Once the link is shared, host, closed and outstanding change only with m held; fo, device
// and process are set in open and stay as they are.
struct FileLink {
    std::mutex m;
    // Notified whenever a request leaves outstanding; closeFile waits on it until the map is
    // empty.
    std::condition_variable cv;
    KernelHost::Impl* host = nullptr; // null once the host is gone
    // Created by KernelHost::open and deleted at the end of closeFile, after IRP_MJ_CLOSE has been
    // handled.
    FILE_OBJECT* fo = nullptr;
    DEVICE_OBJECT* device = nullptr; // the named device opened
    ULONG process = 0;
    std::map<IRP*, std::thread::id> outstanding; // with the thread that sent each
    // Set at the very start of closing, before the cleanup request, so submit turns new requests
    // away and a second close returns at once.
    bool closed = false;
};

// Several statuses can share one error, so the mapping cannot be reversed; a caller that needs the
// exact status gets it through KernelIoRequest. In the default case other success codes,
// informational ones included, become ERROR_SUCCESS, and warnings and errors become
// ERROR_GEN_FAILURE.
std::uint32_t Win32ErrorOf(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS:
        return vdwin::ERROR_SUCCESS;
    case STATUS_CANCELLED:
        return vdwin::ERROR_OPERATION_ABORTED;
    case STATUS_DELETE_PENDING:
        return vdwin::ERROR_DELETE_PENDING;
    case STATUS_INVALID_PARAMETER:
    case STATUS_INVALID_PARAMETER_1:
    case STATUS_INVALID_PARAMETER_2:
        return vdwin::ERROR_INVALID_PARAMETER;
    case STATUS_INVALID_BUFFER_SIZE:
        return 1784; // ERROR_INVALID_USER_BUFFER
    case STATUS_BUFFER_TOO_SMALL:
        return vdwin::ERROR_INSUFFICIENT_BUFFER;
    case STATUS_INVALID_DEVICE_REQUEST:
        return vdwin::ERROR_INVALID_FUNCTION;
    case STATUS_NOT_SUPPORTED:
        return vdwin::ERROR_NOT_SUPPORTED;
    case STATUS_IO_TIMEOUT:
        return vdwin::ERROR_SEM_TIMEOUT;
    case STATUS_DEVICE_NOT_READY:
        return vdwin::ERROR_NOT_READY;
    case STATUS_NO_MEMORY:
        return vdwin::ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_INSUFFICIENT_RESOURCES:
        return 1450; // ERROR_NO_SYSTEM_RESOURCES
    case STATUS_DEVICE_REMOVED:
        return vdwin::ERROR_DEVICE_REMOVED;
    case STATUS_NO_SUCH_DEVICE:
    case STATUS_OBJECT_NAME_NOT_FOUND:
        return vdwin::ERROR_FILE_NOT_FOUND;
    case STATUS_ACCESS_VIOLATION:
        return 998; // ERROR_NOACCESS
    default:
        return NT_SUCCESS(status) ? vdwin::ERROR_SUCCESS : vdwin::ERROR_GEN_FAILURE;
    }
}

namespace
{

// Makes pid the current process until the scope ends, then restores the previous one, so scopes
// can nest. Driver code called inside it sees the file's process, which decides who owns the MDLs
// and user mappings it creates.
struct ProcessScope {
    ULONG saved;
    explicit ProcessScope(ULONG pid) : saved(CurrentProcessId()) { SetCurrentProcessId(pid); }
    ~ProcessScope() { SetCurrentProcessId(saved); }
};

class KernelFileImpl : public KernelFile
{
  public:
    explicit KernelFileImpl(std::shared_ptr<FileLink> link) : link_(std::move(link)) {}
    // Closing again after an explicit close() is harmless: by then closed is set or host is null.
    ~KernelFileImpl() override { close(); }

    void control(std::shared_ptr<vdwin::IoRequest> request) override
    {
        submit(IRP_MJ_DEVICE_CONTROL, request);
    }
    void read(std::shared_ptr<vdwin::IoRequest> request) override { submit(IRP_MJ_READ, request); }
    void write(std::shared_ptr<vdwin::IoRequest> request) override { submit(IRP_MJ_WRITE, request); }
    FILE_OBJECT* fileObject() const override { return link_->fo; }

    // CancelIo: the requests the calling thread sent on this file, not those of its other threads.
    void cancel() override
    {
        // The IRPs are gathered first and cancelled after the lock is dropped, because a cancel
        // routine may complete its request at once, and the completion callback takes link_->m.
        std::vector<IRP*> irps;
        {
            std::lock_guard lock(link_->m);
            for (auto& [irp, thread] : link_->outstanding) {
                if (thread != std::this_thread::get_id()) continue;
                // An IRP still in the map has not had its completion reference released, since the
                // callback erases it under this same lock first. The extra reference taken here
                // keeps it valid for IoCancelIrp even if it completes in between.
                ReferenceIrp(irp);
                irps.push_back(irp);
            }
        }
        for (IRP* irp : irps) {
            IoCancelIrp(irp);
            ReleaseIrp(irp);
        }
    }

    void close() override
    {
        KernelHost::Impl* h;
        {
            // The lock covers only the read of host; closeFile takes the same mutex itself and so
            // must be called without it.
            std::lock_guard lock(link_->m);
            h = link_->host;
        }
        if (h) h->closeFile(link_);
    }

  private:
    void submit(UCHAR major, const std::shared_ptr<vdwin::IoRequest>& req);
    std::shared_ptr<FileLink> link_;
};

// Sends one user request down the stack: it checks the file, picks the buffer method, prepares the
// system buffer or MDL, fills the first stack location and calls the top driver. The result is not
// returned but delivered through req->complete, possibly before this method returns.
void KernelFileImpl::submit(UCHAR major, const std::shared_ptr<vdwin::IoRequest>& req)
{
    // A copy of its own, so the link outlives this call even if the handle object is destroyed
    // meanwhile.
    std::shared_ptr<FileLink> L = link_;
    {
        std::lock_guard lock(L->m);
        if (!L->host || L->closed) {
            req->complete(vdwin::ERROR_INVALID_HANDLE, 0);
            return;
        }
    }
    // The dispatch routine runs on the calling thread and must see the process that opened the
    // file.
    ProcessScope scope(L->process);
    DEVICE_OBJECT* top;
    {
        std::lock_guard lock(L->host->objMutex);
        if (HostOf(L->device)->deleted) {
            req->complete(Win32ErrorOf(STATUS_DELETE_PENDING), 0);
            return;
        }
        // Looked up for each request, so a filter attached after the file was opened also sees it.
        top = TopOfStack(L->device);
    }
    // Device control codes carry their own transfer method. Reads and writes follow the flags of
    // the top device: direct with DO_DIRECT_IO, buffered otherwise.
    ULONG method = major == IRP_MJ_DEVICE_CONTROL ? vdwin::IoctlMethod(req->code)
                   : (top->Flags & DO_DIRECT_IO)  ? ULONG(vdwin::METHOD_OUT_DIRECT)
                                                  : ULONG(vdwin::METHOD_BUFFERED);
    ULONG inSize = req->inSize, outSize = req->outSize;
    // A read has no input and a write no output; clearing the unused size keeps it out of the
    // buffer size and the copy steps below.
    if (major == IRP_MJ_READ) inSize = 0;
    if (major == IRP_MJ_WRITE) outSize = 0;
    void* sys = nullptr;
    bool copyBack = false;
    if (method == vdwin::METHOD_BUFFERED) {
        // Input and output share one system buffer, so it must hold the larger. With 16 bytes in
        // and 64 out it has 64 bytes: the driver finds the input in the first 16 and writes its
        // answer over it.
        std::size_t size = std::max(inSize, outSize);
        if (major == IRP_MJ_WRITE) size = inSize;
        if (size) {
            sys = ExAllocatePoolWithTag(NonPagedPool, size, PoolTag("IoSb"));
            if (inSize && req->inBuffer) std::memcpy(sys, req->inBuffer, inSize);
            copyBack = outSize && req->outBuffer;
        }
    } else if (method != vdwin::METHOD_NEITHER && inSize && major == IRP_MJ_DEVICE_CONTROL) {
        // In the direct methods only the input goes through a system buffer; the other buffer is
        // described by an MDL further down.
        sys = ExAllocatePoolWithTag(NonPagedPool, inSize, PoolTag("IoSb"));
        if (req->inBuffer) std::memcpy(sys, req->inBuffer, inSize);
    }
    // Runs once, when the IRP has been completed past its last stack location. The captures of req
    // and L keep the request and the link alive until then, however late the driver completes.
    auto onComplete = [req, L, sys, copyBack, outSize](IRP* irp) {
        NTSTATUS st = irp->IoStatus.Status;
        ULONG_PTR info = irp->IoStatus.Information;
        // Information counts the bytes the driver produced and is capped by the user's buffer:
        // with outSize 64, a count of 16 copies 16 bytes and a count of 100 copies 64. A failed
        // request leaves the user's buffer untouched.
        if (copyBack && NT_SUCCESS(st)) std::memcpy(req->outBuffer, sys, std::min<ULONG_PTR>(info, outSize));
        if (sys) ExFreePool(sys);
        // The MDL is unlocked and freed before the requester is told, since the requester may
        // release its buffer as soon as complete runs.
        if (irp->MdlAddress) {
            MmUnlockPages(irp->MdlAddress);
            IoFreeMdl(irp->MdlAddress);
            irp->MdlAddress = nullptr;
        }
        // Requests of this type also receive the NTSTATUS itself, which the Win32 error alone
        // would lose.
        if (auto* k = dynamic_cast<KernelIoRequest*>(req.get())) k->status = st;
        req->complete(Win32ErrorOf(st), info);
        std::lock_guard lock(L->m);
        // Erased last, so that closeFile, waiting for an empty map, goes on to IRP_MJ_CLOSE only
        // after the requester has been notified.
        L->outstanding.erase(irp);
        L->cv.notify_all();
    };
    IRP* irp = AllocateIrp(top->StackSize, onComplete);
    irp->RequestorMode = UserMode;
    irp->AssociatedIrp.SystemBuffer = sys;
    irp->Tail.Overlay.OriginalFileObject = L->fo;
    // The next location is the one that IoCallDriver makes current for the top driver.
    IO_STACK_LOCATION* sl = IoGetNextIrpStackLocation(irp);
    sl->MajorFunction = major;
    sl->FileObject = L->fo;
    if (major == IRP_MJ_DEVICE_CONTROL) {
        sl->Parameters.DeviceIoControl.IoControlCode = req->code;
        sl->Parameters.DeviceIoControl.InputBufferLength = inSize;
        sl->Parameters.DeviceIoControl.OutputBufferLength = outSize;
        // With METHOD_NEITHER the driver gets the caller's pointers as they are: no copy is made
        // and no MDL is built.
        if (method == vdwin::METHOD_NEITHER) {
            sl->Parameters.DeviceIoControl.Type3InputBuffer = req->inBuffer;
            irp->UserBuffer = req->outBuffer;
        }
    } else if (major == IRP_MJ_READ) {
        sl->Parameters.Read.Length = outSize;
    } else {
        sl->Parameters.Write.Length = inSize;
    }
    if (method == vdwin::METHOD_IN_DIRECT || method == vdwin::METHOD_OUT_DIRECT) {
        // A write supplies its data in inBuffer; direct reads and both direct control methods
        // describe outBuffer. An empty or null buffer gets no MDL, so the driver then finds
        // MdlAddress null.
        void* buffer = major == IRP_MJ_WRITE ? req->inBuffer : req->outBuffer;
        ULONG length = major == IRP_MJ_WRITE ? inSize : outSize;
        if (buffer && length) {
            MDL* mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
            MmProbeAndLockPages(mdl, UserMode,
                                method == vdwin::METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
        }
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    {
        // The IRP must be listed before the driver is called. It may complete inside the call, and
        // an entry added after its callback had run would never be erased, leaving closeFile
        // waiting forever.
        std::lock_guard lock(L->m);
        L->outstanding.emplace(irp, std::this_thread::get_id());
    }
    IoCallDriver(top, irp);
}

// Connects a published device name to the host that is current when the name is opened, not to the
// one that published it.
class NameProvider : public vdwin::DeviceProvider
{
  public:
    explicit NameProvider(std::string name) : name_(std::move(name)) {}
    std::unique_ptr<vdwin::DeviceFile> open(const std::string&, vdwin::DWORD, vdwin::DWORD,
                                            vdwin::DWORD& error) override
    {
        KernelHost* host = KernelHost::current();
        // This status stays when there is no current host, so the caller sees
        // ERROR_FILE_NOT_FOUND, the same error as for an unknown name.
        NTSTATUS st = STATUS_NO_SUCH_DEVICE;
        std::unique_ptr<KernelFile> f;
        // Files opened through a published name all belong to process 1, so endProcess(1) closes
        // them.
        if (host) f = host->open(name_, 1, &st);
        error = Win32ErrorOf(st);
        return f;
    }

  private:
    std::string name_;
};

} // namespace

void PublishName(const std::string& name)
{
    vdwin::RegisterDeviceName(name, std::make_shared<NameProvider>(name));
}
void UnpublishName(const std::string& name)
{
    vdwin::UnregisterDeviceName(name);
}

// Returns null on failure, with the reason in status if the caller passed one. The file joins the
// host's set only after the driver has accepted IRP_MJ_CREATE, so a refused open gets neither
// cleanup nor close.
std::unique_ptr<KernelFile> KernelHost::open(const std::string& name, ULONG processId, NTSTATUS* status)
{
    NTSTATUS dummy;
    NTSTATUS& st = status ? *status : dummy;
    DEVICE_OBJECT* device;
    DEVICE_OBJECT* top;
    {
        std::lock_guard lock(impl_->objMutex);
        auto it = impl_->names.find(name);
        if (it == impl_->names.end()) {
            st = STATUS_OBJECT_NAME_NOT_FOUND;
            return nullptr;
        }
        device = it->second;
        top = TopOfStack(device);
        // Counted under the same lock as the lookup, so the device object cannot be freed between
        // finding it and sending the create request.
        HostOf(device)->fileRefs++;
    }
    auto* fo = new FILE_OBJECT{};
    fo->DeviceObject = device;
    fo->ProcessId = processId;
    {
        ProcessScope scope(processId);
        st = SendSynchronous(top, [&](IRP* irp, IO_STACK_LOCATION* sl) {
            sl->MajorFunction = IRP_MJ_CREATE;
            sl->FileObject = fo;
            irp->RequestorMode = UserMode;
            irp->IoStatus.Status = STATUS_SUCCESS;
        });
    }
    if (!NT_SUCCESS(st)) {
        delete fo;
        std::lock_guard lock(impl_->objMutex);
        // The device may have been deleted while the create was under way; whoever drops the last
        // reference then frees it.
        if (--HostOf(device)->fileRefs == 0 && HostOf(device)->deleted) FreeDeviceObject(device);
        return nullptr;
    }
    auto link = std::make_shared<FileLink>();
    link->host = impl_.get();
    link->fo = fo;
    link->device = device;
    link->process = processId;
    {
        std::lock_guard lock(impl_->objMutex);
        impl_->files.insert(link);
    }
    return std::make_unique<KernelFileImpl>(link);
}

void KernelHost::endProcess(ULONG processId)
{
    // closeFile takes objMutex and erases from files, so the links are copied first and closed
    // after the lock is released.
    std::vector<std::shared_ptr<FileLink>> links;
    {
        std::lock_guard lock(impl_->objMutex);
        for (auto& l : impl_->files)
            if (l->process == processId) links.push_back(l);
    }
    for (auto& l : links)
        impl_->closeFile(l);
    // Pages of a process stay mapped only through its files: a mapping left
    // behind would outlive the process.
    std::size_t left = 0;
    {
        std::lock_guard lock(impl_->ioMutex);
        for (auto& [base, w] : impl_->windows)
            if (w->process == processId) ++left;
    }
    if (left)
        verifier::Finding("process " + std::to_string(processId) + " ended with " + std::to_string(left) +
                          " BAR mapping(s) left in it");
}

// Closes in a fixed order: refuse new requests, send cleanup, cancel what is still queued, wait
// until nothing is outstanding, send close, then drop the device reference and the file object.
// Each driver request is sent without a lock held here.
void KernelHost::Impl::closeFile(const std::shared_ptr<FileLink>& L)
{
    {
        std::lock_guard lock(L->m);
        if (L->closed || !L->host) return;
        L->closed = true;
    }
    ProcessScope scope(L->process);
    DEVICE_OBJECT* top;
    {
        std::lock_guard lock(objMutex);
        top = TopOfStack(L->device);
    }
    SendSynchronous(top, [&](IRP* irp, IO_STACK_LOCATION* sl) {
        sl->MajorFunction = IRP_MJ_CLEANUP;
        sl->FileObject = L->fo;
        irp->IoStatus.Status = STATUS_SUCCESS;
    });
    // Cancelling the file's requests is the driver's work at cleanup: the I/O
    // manager cancels none. A request still queued with a cancel routine after
    // cleanup would stay pending until its thread ended; the verifier reports
    // it, and it is cancelled then, as that thread's end would, so that close
    // can finish. A running request (no cancel routine) ends on its own.
    std::vector<IRP*> irps;
    {
        std::lock_guard lock(L->m);
        for (auto& [irp, thread] : L->outstanding) {
            // Read atomically because the driver may be setting or clearing the routine at this
            // moment.
            if (!std::atomic_ref<DRIVER_CANCEL*>(irp->CancelRoutine).load()) continue;
            ReferenceIrp(irp);
            irps.push_back(irp);
        }
    }
    if (!irps.empty())
        verifier::Finding("cleanup left " + std::to_string(irps.size()) +
                          " cancellable request(s) of the closing file queued");
    for (IRP* irp : irps) {
        IoCancelIrp(irp);
        ReleaseIrp(irp);
    }
    {
        std::unique_lock lock(L->m);
        // The driver must not get IRP_MJ_CLOSE while requests still refer to the file object, so
        // this waits without a time limit for the last completion.
        L->cv.wait(lock, [&] { return L->outstanding.empty(); });
    }
    {
        std::lock_guard lock(objMutex);
        // Looked up again, as devices may have been attached or detached during cleanup and the
        // wait.
        top = TopOfStack(L->device);
    }
    {
        // The last reference to a file object can go in any context: close
        // comes from the system, so a driver that leaves the caller's
        // mappings to close is seen unmapping them in the wrong process.
        ProcessScope system(0);
        SendSynchronous(top, [&](IRP* irp, IO_STACK_LOCATION* sl) {
            sl->MajorFunction = IRP_MJ_CLOSE;
            sl->FileObject = L->fo;
            irp->IoStatus.Status = STATUS_SUCCESS;
        });
    }
    std::lock_guard lock(objMutex);
    // Frees a device that was deleted while files were still open on it, once the last of them
    // goes.
    if (--HostOf(L->device)->fileRefs == 0 && HostOf(L->device)->deleted) FreeDeviceObject(L->device);
    delete L->fo;
    files.erase(L);
    std::lock_guard linkLock(L->m);
    // From here on the handle object can outlive the host, since its close() finds null and does
    // nothing. The link's mutex is taken inside objMutex; code that needs both must keep this
    // order.
    L->host = nullptr;
}

} // namespace vdk
