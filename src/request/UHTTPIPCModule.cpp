// The embedded local server as a running service: the module object's pipe server, scheduler and
// request handler. The dispatcher it shares with the in-process route is in UHTTPIPCServer.cpp.
#include <cstdio>

#include "ipc/UIPC.h"
#include "request/UHTTPIPCServer.h"
#include "request/UPlugInAPI.h"
#include "util/Ustrutils.h"

TIPCDataModule::TIPCDataModule(HWND ownerWindow) : OwnerWindow(ownerWindow) {}

TIPCDataModule::~TIPCDataModule() {
  try {
    IPCDataModuleDestroy();
  } catch (...) {
  }
}

void TIPCDataModule::Create() {
  if (PlugInAPIEnabled()) {
    FCron = std::make_unique<TRACron>();
    FCron->OnExecuteRequest = [this](IMessageData* request, IMessageData* response) {
      ExecuteRequest(request, response);
    };
  }
  FServer = std::make_unique<TIPCServer>();
  FServer->OnExecuteRequest = [this](IMessageData* request, IMessageData* response) {
    ExecuteRequest(request, response);
  };
  FServer->SetServerName(GetServerName());
  FServer->Start();
}

void TIPCDataModule::IPCDataModuleDestroy() {
  if (FServer && FServer->Listening()) FServer->Stop();
  if (FServer || FCron) PumpMessages(1000);
  FServer.reset();
  FCron.reset();
}

void TIPCDataModule::WriteResponseToFile(const std::string& fileName, const TBodyStream& body,
                                         const TChunkWriter& write) {
  HANDLE f = CreateFileA(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;  // e.g. a missing folder: the status is answered as usual
  size_t done = 0;
  while (done < body.Bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(body.Bytes.size() - done, 1u << 20));
    const char* data = body.Bytes.data() + done;
    const bool ok = write ? write(f, data, chunk, written) : WriteFile(f, data, chunk, &written, nullptr) != FALSE;
    if (!ok || written == 0) break;
    done += written;
  }
  CloseHandle(f);
  if (done < body.Bytes.size()) DeleteFileA(fileName.c_str());
}

void TIPCDataModule::ExecuteRequest(IMessageData* request, IMessageData* response) {
  RunRequestFrame(request, response, [this, request](const std::string& methode, const std::string& url,
                                                     TFrameResult& out) {
    // The file name belongs to this request: concurrent requests each write their own file.
    const std::string responseFile = ReadAnsi(request, u"responseasFile");
    if (methode == "get" && !responseFile.empty()) {
      const TResponseHandler toFile = [&responseFile](TBodyStream& body) { WriteResponseToFile(responseFile, body); };
      out.Result = GetWorker(url, request, out.Data, out.ErrorMessage, &toFile);
      out.Data.clear();
    } else if (DispatchDataVerb(methode, url, request, out)) {
      // get without a file, post, put, patch, merge or delete
    } else if (methode == "terminate") {
      if (OwnerWindow) PostMessageA(OwnerWindow, WM_CLOSE, 0, 0);
    } else if (methode == "running") {
      out.Result = 1;
      out.Data = "Service OK";
    } else if (methode != "plugin") {
      out.ErrorMessage = methode + " nicht vorhanden!";
    } else if (PlugInAPIEnabled() && FCron) {
      const std::string content = ReadAnsi(request, u"content");
      out.Result = FCron->GetJobResponse(url, content, out.Data, out.ErrorMessage);
    } else {
      out.ErrorMessage = methode + " PlugInAPI not Enabled!";
    }
  });
}
