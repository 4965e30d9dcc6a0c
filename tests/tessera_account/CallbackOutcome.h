// What a request's callback was given, and on which thread, for tests that
// check the answer after pumping events.
#pragma once

#include <QThread>

#include <memory>
#include <string>

#include "NetCallback.h"

namespace accounttest {

struct CallbackOutcome {
    bool called = false;
    int errcode = 0;
    std::string errmsg, result;
    QThread* thread = nullptr;
};

// A callback that writes what it is given into out.
inline NetCallback Recorder(std::shared_ptr<CallbackOutcome> out)
{
    return [out](int errcode, std::string errmsg, std::string result) {
        out->called = true;
        out->errcode = errcode;
        out->errmsg = errmsg;
        out->result = result;
        out->thread = QThread::currentThread();
    };
}

}  // namespace accounttest
