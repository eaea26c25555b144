// Adds a DER certificate to the machine's trusted roots of the Wine prefix
// it runs in, so a test CA is trusted there and nowhere else.
#include <windows.h>

#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>

int wmain(int argc, wchar_t **argv) {
  if (argc != 2)
    return 2;
  std::ifstream file(argv[1], std::ios::binary);
  std::string der(std::istreambuf_iterator<char>(file), {});
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store)
    return 3;
  BOOL added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.data()), DWORD(der.size()),
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return added ? 0 : 4;
}
