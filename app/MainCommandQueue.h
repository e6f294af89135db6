// The application's command queue: the shell's, with command execution passed on.
#pragma once

#include "CommandQueue.h"

class MainCommandQueue : public shell::CommandQueue {
public:
    using shell::CommandQueue::CommandQueue;

    bool execute(const shell::InvokedCommand& command) override;
};
