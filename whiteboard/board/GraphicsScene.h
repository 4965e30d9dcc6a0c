#pragma once

#include <QGraphicsScene>

// The scene type of every board.
class GraphicsScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit GraphicsScene(QObject* parent = nullptr);
};
