/*
 * Returns the shell queue's own result for each command, unaltered.
 */
#include "MainCommandQueue.h"

bool MainCommandQueue::execute(const shell::InvokedCommand& command)
{
    return shell::CommandQueue::execute(command);
}
