# Adds an inline and a display formula (Office Math) to a Word file that
# LibreOffice made from sample.fodt; LibreOffice then saves it again.
import sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(src) as z:
    s = z.read('word/document.xml').decode()
if 'xmlns:m=' not in s:
    s = s.replace('<w:document ', '<w:document xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" ', 1)
inline = ('<m:oMath><m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup>'
          '<m:r><m:t>+</m:t></m:r><m:f><m:num><m:r><m:t>a</m:t></m:r></m:num><m:den><m:r><m:t>b</m:t></m:r></m:den></m:f></m:oMath>')
s = s.replace('<w:t>The formula  closes the report.</w:t></w:r>',
              '<w:t xml:space="preserve">The formula </w:t></w:r>' + inline +
              '<w:r><w:t xml:space="preserve"> closes the report.</w:t></w:r>')
display = ('<w:p><m:oMathPara><m:oMath><m:nary><m:naryPr><m:chr m:val="\u2211"/></m:naryPr><m:sub><m:r><m:t>i=1</m:t></m:r></m:sub>'
           '<m:sup><m:r><m:t>n</m:t></m:r></m:sup><m:e><m:sSub><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sub><m:r><m:t>i</m:t></m:r></m:sub></m:sSub></m:e></m:nary>'
           '<m:r><m:t>=\u03b1</m:t></m:r></m:oMath></m:oMathPara></w:p>')
s = s.replace('<w:sectPr>', display + '<w:sectPr>', 1)
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        zout.writestr(item, s.encode() if item.filename == 'word/document.xml' else zin.read(item.filename))
