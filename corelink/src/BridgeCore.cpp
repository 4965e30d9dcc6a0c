/*
 * Builds the bridge's services and copies their pointers into the host component. It then hands
 * that component to the registry as the source of services for each loaded module.
 */
#include "BridgeCore.h"

namespace bg {

BridgeCore::BridgeCore(const std::string& programName)
    : logger_(new LoggerImpl),
      appInfo_(new AppInfoImpl(programName)),
      codec_(new CodecImpl),
      utility_(new UtilityImpl),
      dataStore_(new DataStoreImpl),
      signalBus_(new SignalBusImpl),
      tracer_(new TracerImpl(logger_.get())) {
    AppInfoImpl* appInfo = appInfo_.get();
    // The settings store gets the program name through appInfo whenever it calls the lambda, not
    // as a value fixed here.
    settings_.reset(new SettingsStore([appInfo] { return appInfo->GetName(); }, logger_.get()));
    host_.reset(new HostComponent(programName.c_str()));
    host_->appInfo = appInfo_.get();
    host_->logger = logger_.get();
    host_->settings = settings_.get();
    host_->tracer = tracer_.get();
    host_->dataStore = dataStore_.get();
    host_->signalBus = signalBus_.get();
    host_->utility = utility_.get();
    host_->codec = codec_.get();
    registry_.reset(new ModuleRegistry(host_.get(), logger_.get()));
    host_->admin = registry_.get();
}

BridgeCore::~BridgeCore() {
    // Components stop first, while the services they may use still exist.
    registry_->UnloadAll();
    settings_.reset();  // writes pending changes
}

}  // namespace bg
