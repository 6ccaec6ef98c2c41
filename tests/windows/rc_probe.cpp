// Carries the installer's resource script so its version resource can be read back.
int main()
{
    return 0;
}
