/* A library named like the card module that has no C_GetFunctionList. */
int solvane_without_entry_point(void)
{
    return 0;
}
