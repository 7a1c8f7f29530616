#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// Turns an XML document into nested dictionaries. The whole parse runs in the
// constructor.
//
// The root dictionary carries the root element's name under "_name". Each
// element becomes a dictionary of its attributes (name -> text, no prefix) and
// child elements (name -> node; repeated names -> a list in document order);
// its character content (trimmed, CDATA included) goes under "_text", a list
// when text is interrupted by child elements. An element that ends up holding
// nothing but text is replaced by that text; one without text and children is
// an empty dictionary.
//
// Malformed input yields what was built up to the error; input without any
// element yields no result. No network access, no external entities.
class NDXMLDictionaryParser
{
public:
    explicit NDXMLDictionaryParser(const QByteArray &data);
    explicit NDXMLDictionaryParser(const QString &text);

    std::optional<QVariantMap> result() const { return m_root; }

private:
    // Where an open element's node lives: under `key` in its parent, at
    // `listIndex` when that value is a list (-1 otherwise).
    struct Slot { QString key; qsizetype listIndex; };

    static void onStartElement(void *context, const unsigned char *localName, const unsigned char *prefix,
                               const unsigned char *uri, int namespaceCount, const unsigned char **namespaces,
                               int attributeCount, int defaultedCount, const unsigned char **attributes);
    static void onEndElement(void *context, const unsigned char *localName, const unsigned char *prefix,
                             const unsigned char *uri);
    static void onCharacters(void *context, const unsigned char *characters, int length);

    void startElement(const QString &name, const QList<QPair<QString, QString>> &attributes);
    void endElement();
    void textEnd();
    QVariantMap &topNode();

    std::optional<QVariantMap> m_root;
    QList<Slot> m_stack;   // open elements below the root
    bool m_rootOpen = false;
    QString m_text;
};
