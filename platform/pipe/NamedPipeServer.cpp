/*
 * Builds the Linux implementation; the callback is passed on, not owned.
 */
#include "NamedPipeServer.h"

#include "NamedPipeServerImpl.h"

std::unique_ptr<NamedPipeServer> NamedPipeServer::Create(const std::string& name, NamedPipeCallback* callback) {
    return std::unique_ptr<NamedPipeServer>(new NamedPipeServerImpl(name, callback));
}
