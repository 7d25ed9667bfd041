// An empty program: it does nothing and returns 0.
int main(){}
