/* Looks like PDFium to the loader but lacks almost every function. */
void FPDF_InitLibrary(void) {}
int FPDF_GetPageCount(void* document) {
    (void)document;
    return 4242;
}
