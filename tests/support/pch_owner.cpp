// The program that owns the test programs' shared precompiled header: it needs a
// translation unit of its own and does nothing when run.
int main()
{
    return 0;
}
